// The query component: the dataset over the result of one SQL text. It keeps the text and its
// ":name" parameters, prepares one engine statement on its database's directory, executes it with
// the parameter values packed into the engine's parameter descriptors and, when the statement
// returns rows, shows the result cursor as a dataset. Unbound parameters can follow the fields of
// a master dataset through DataSource.
//
// States: unprepared (no statement), prepared (statement parsed and checked), then open (a result
// shown) or done (RowsAffected known). Changing SQL or DatabaseName unprepares; closing
// unprepares only when the last database flag goes, so Prepare keeps a statement across opens.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/storage/field_keys.h"
#include "platform/db/params.h"

namespace kavori {

namespace sql {
class TQueryStatement;
}

class TKAVORIQuery;

// Progress of an execution in percent; setting abortQuery stops the run without an error.
using TQueryProgressEvent = std::function<void(db::TComponent* sender, int percentDone, bool& abortQuery)>;

// The parameters as the engine statement takes them: one zero-filled 768-byte descriptor per
// parameter (number, name, engine type and subtype, value size, BCD scale, slot offset) and one
// value buffer of slots (a null-indicator byte, 1 for a value, then the value). A string that is
// empty once its trailing blanks are stripped is passed as NULL.
class TQueryParamBlock {
public:
    using TDescriptor = std::array<uint8_t, kFieldDescSize>;

    // The value buffer's offsets and size are 16-bit.
    static constexpr size_t kMaxValueBytes = 0xFFFF;

    // "Too many parameter values in query" when the slots would pass kMaxValueBytes (checked
    // before anything is allocated); "No value for parameter '%s'" for a parameter without a value
    // type. The block points into the parameters' values: keep them unchanged while it is used.
    explicit TQueryParamBlock(const db::TParams& params);

    uint16_t Count() const { return static_cast<uint16_t>(DescriptorList.size()); }
    const TDescriptor& Descriptor(int index) const { return DescriptorList[static_cast<size_t>(index)]; }
    // The descriptor pointers and the value buffer; nullptr for no parameters.
    const uint8_t* const* Descriptors() const { return Pointers.empty() ? nullptr : Pointers.data(); }
    const uint8_t* Values() const { return ValueBuffer.empty() ? nullptr : ValueBuffer.data(); }
    const std::vector<uint8_t>& ValueBytes() const { return ValueBuffer; }

private:
    std::vector<TDescriptor> DescriptorList;
    std::vector<const uint8_t*> Pointers;
    std::vector<uint8_t> ValueBuffer;
};

// The link to a query's DataSource: a new master record, or the master opening, runs the query
// again with the master's values.
class TKAVORIQueryDataLink : public db::TDetailDataLink {
public:
    explicit TKAVORIQueryDataLink(TKAVORIQuery* query) : Query(query) {}
    db::TDataSet* DetailDataSet() override;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void RecordChanged(const db::TField* field) override;

private:
    TKAVORIQuery* Query;
};

class TKAVORIQuery : public TKAVORIDBDataSet {
public:
    explicit TKAVORIQuery(db::TComponent* owner);
    // Closes and unprepares first.
    ~TKAVORIQuery() override;

    // ---- Properties ------------------------------------------------------------------------
    static std::string EngineVersion() { return "3.24"; }
    // Writing the engine version changes nothing.
    void SetEngineVersion(const std::string&) {}
    db::TDataSource* DataSource() const { return DataLink.DataSource(); }
    // "Circular data links are not allowed." for a source that leads back to this query.
    void SetDataSource(db::TDataSource* source);
    db::TDataSource* GetDataSource() const override { return DataLink.DataSource(); }
    // Parse ":name" parameters when the SQL changes; off, the text reaches the engine as written.
    bool ParamCheck() const { return ParamCheckValue; }
    void SetParamCheck(bool value) { ParamCheckValue = value; }
    // Ask the engine for an updatable result (taken when the statement is prepared).
    bool RequestLive() const { return RequestLiveValue; }
    void SetRequestLive(bool value) { RequestLiveValue = value; }
    // Row limit of a SELECT; -1 for none.
    int32_t MaxRowCount() const { return MaxRowCountValue; }
    // Also passed to a prepared statement.
    void SetMaxRowCount(int32_t value);
    const db::TStringList& SQL() const { return SQLLines; }
    // A different text disconnects the query and parses the parameters again (when ParamCheck
    // is on), keeping the values of parameters whose names remain.
    void SetSQL(std::string_view text);
    db::TParams& Params() { return ParamList; }
    // Takes the values of the same-named parameters of `value`.
    void SetParams(const db::TParams& value) { ParamList.AssignValues(value); }
    // "Parameter '%s' not found" when none.
    db::TParam& ParamByName(std::string_view name) { return ParamList.ParamByName(name); }
    bool ReadOnly() const { return ReadOnlyValue; }
    // Needs an inactive query; executing a statement with a read-only result sets it.
    void SetReadOnly(bool value);
    TQueryProgressEvent OnQueryProgress;
    // Published for forms; never fired.
    TProgressEvent OnSaveProgress;

    // ---- Preparing and executing -------------------------------------------------------------
    bool Prepared() const { return PreparedValue; }
    void SetPrepared(bool value);
    // Holds the database (flag 1) and prepares; the statement then outlives Close. A failed
    // preparation lets go of the database again.
    void Prepare();
    void UnPrepare();
    // Executes the statement; a SELECT leaves the query open on its result, anything else closed.
    void ExecSQL();
    // Of the last execution: rows affected and seconds taken, summed over a script.
    int32_t RowsAffected() const { return RowsAffectedValue; }
    double ExecutionTime() const { return ExecutionTimeValue; }
    // The text handed to the engine: the SQL with its ":name" markers as '?' when ParamCheck parsed
    // them, else the SQL as written.
    const std::string& StatementText() const { return Text; }

    // ---- Database and master -----------------------------------------------------------------
    // Closes and unprepares.
    void Disconnect() override;
    // Clearing the last flag unprepares first.
    void SetDBFlag(int flag, bool value) override;
    // Closed and opened again while the master is active and not building a key.
    void RefreshParams();
    // For each parameter named like a field of the active master: that field, and this query's
    // field of the name when it has one.
    void GetDetailLinkFields(std::vector<db::TField*>& masterFields, std::vector<db::TField*>& detailFields);

protected:
    // The result handed over by ExecSQL, else the result of executing the statement.
    TDataCursor* CreateCursor() override;
    bool IsResultCursor() const override { return true; }
    bool GetCanModify() override { return TKAVORIDBDataSet::GetCanModify() && !ReadOnlyValue; }
    void BeforeDatabaseNameChange() override { UnPrepare(); }

private:
    // The SQL text's change handler.
    void QueryChanged();
    // "Cannot perform this operation on an open dataset" while a cursor is open.
    void SetPrepare(bool value);
    void CreateStatement();
    void FreeStatement();
    // Prepares (without holding flag 1), takes unbound parameters from the master and executes.
    TDataCursor* GetResultCursor();
    TDataCursor* ExecuteStatement();
    // Every unbound parameter takes the value of the master's field of its name and stays
    // unbound.
    void SetParamsFromDataSource();
    static void QueryProgressCallback(void* owner, sql::TQueryStatement* statement, uint16_t percent, bool& abort);
    TKAVORISession& EngineSession() const { return *Database()->Session(); }

    std::unique_ptr<sql::TQueryStatement> Statement;
    db::TStringList SQLLines;
    bool PreparedValue = false;
    db::TParams ParamList;
    std::string Text;
    TKAVORIQueryDataLink DataLink{this};
    bool RequestLiveValue = false;
    int32_t MaxRowCountValue = -1;
    int32_t RowsAffectedValue = 0;
    double ExecutionTimeValue = 0;
    bool ParamCheckValue = true;
    bool ReadOnlyValue = false;
    // ExecSQL opens the dataset on the result it already has.
    TDataCursor* HandedOverCursor = nullptr;
};

}  // namespace kavori
