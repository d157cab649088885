/*
 * Turns SQL text with named parameters into an engine statement, runs it and presents a returned
 * cursor as a dataset. QueryChanged derives Text and ParamList from the lines, and SetPrepare
 * builds Statement from Text. GetResultCursor prepares, fetches the master's values and calls
 * ExecuteStatement, which packs the parameters into a TQueryParamBlock. Opening takes that path
 * through CreateCursor, while ExecSQL takes it first and then opens on the cursor it got. Changes
 * of a master arrive through the data link and close and reopen the query.
 */
#include "engine/components/query.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/components/session_list.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"

namespace kavori {

namespace {
// The BCD scale every BCD parameter is passed with.
constexpr uint8_t kParamBCDScale = 4;

// The session's password routine, as the statement calls it.
bool StatementPasswordCallback(void* session, sql::TQueryStatement*) {
    // The session's callback does not use its cursor argument, so null will do for a statement.
    return SessionPasswordCallback(session, nullptr);
}

// The lines joined by line breaks, without one after the last line.
std::string JoinedText(const db::TStringList& lines) {
    // Text() ends the last line with a two-character break too: the lines "a" and "b" come as 6
    // characters and leave as 4.
    std::string text = lines.Text();
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}
}  // namespace

// ---- The parameter block ----------------------------------------------------------------------

TQueryParamBlock::TQueryParamBlock(const db::TParams& params) {
    const int count = params.Count();
    if (count == 0) return;
    size_t total = 0;
    // A slot is one indicator byte plus the value, so values of 4 and 8 bytes need 5 + 9 = 14
    // bytes.
    for (int i = 0; i < count; ++i) total += static_cast<size_t>(ParamEngineDataSize(params[i])) + 1;
    if (total > kMaxValueBytes) db::DatabaseError("Too many parameter values in query");

    ValueBuffer.assign(total, 0);
    DescriptorList.assign(static_cast<size_t>(count), TDescriptor{});
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const db::TParam& param = params[i];
        uint8_t* desc = DescriptorList[static_cast<size_t>(i)].data();
        StoreLE<uint16_t>(desc + fdNumber, static_cast<uint16_t>(i + 1));
        // The name is stored as a length byte followed by its characters, cut at
        // kMaxFieldNameLength.
        const size_t nameLength = std::min<size_t>(param.Name.size(), kMaxFieldNameLength);
        desc[fdName] = static_cast<uint8_t>(nameLength);
        std::memcpy(desc + fdName + 1, param.Name.data(), nameLength);
        const uint8_t type = ParamToEngineType(param);
        if (type == 0) db::DatabaseError(db::FormatMessage("No value for parameter '%s'", {param.Name}));
        desc[kFieldDescTypeOfs] = type;
        if (type == ftBlob) desc[kFieldDescSubTypeOfs] = static_cast<uint8_t>(FieldTypeToEngine(param.DataType).SubType);
        const int32_t size = ParamEngineDataSize(param);
        desc[kFieldDescPhysSizeOfs] = static_cast<uint8_t>(size);
        if (type == ftBCD) desc[kFieldDescPhysDecimalsOfs] = kParamBCDScale;
        StoreLE<uint16_t>(desc + kFieldDescOffsetOfs, static_cast<uint16_t>(offset));

        uint8_t* slot = ValueBuffer.data() + offset;
        // The buffer starts zero-filled, so a null parameter keeps an indicator byte of 0.
        if (!param.IsNull()) {
            if (type == ftString) {
                // Trailing blanks go; nothing left is NULL.
                std::string text = param.AsString();
                // For "ab  " the last non-blank is at 1 and the erase starts at 2. For blanks
                // alone the search gives npos, and npos + 1 wraps to 0, so the whole text goes.
                text.erase(text.find_last_not_of(' ') + 1);
                if (!text.empty()) {
                    slot[0] = 1;
                    std::memcpy(slot + 1, text.c_str(), text.size() + 1);
                }
            } else {
                slot[0] = 1;
                GetParamEngineValue(param, slot + 1);
            }
        }
        // The step covers the whole slot even for a null value: sizes 4 and 8 put the slots at 0
        // and 5.
        offset += static_cast<size_t>(size) + 1;
    }
    // Taken last: DescriptorList is no longer resized, so the pointers into its elements hold.
    for (const TDescriptor& desc : DescriptorList) Pointers.push_back(desc.data());
}

// ---- The data link ------------------------------------------------------------------------------

db::TDataSet* TKAVORIQueryDataLink::DetailDataSet() {
    return Query;
}

void TKAVORIQueryDataLink::ActiveChanged() {
    if (Query->Active()) Query->RefreshParams();
}

void TKAVORIQueryDataLink::CheckBrowseMode() {
    if (Query->Active()) Query->CheckBrowseMode();
}

void TKAVORIQueryDataLink::RecordChanged(const db::TField* field) {
    // Only a notice without a particular field reruns the query; a change of a single master field
    // does not.
    if (field == nullptr && Query->Active()) Query->RefreshParams();
}

// ---- The query ------------------------------------------------------------------------------------

TKAVORIQuery::TKAVORIQuery(db::TComponent* owner) : TKAVORIDBDataSet(owner) {}

// The query is closed here, while the statement, the link and this class's overrides still exist;
// in the base destructor virtual calls would no longer reach them.
TKAVORIQuery::~TKAVORIQuery() {
    Destroying();
    Disconnect();
    DataLink.SetDataSource(nullptr);
}

void TKAVORIQuery::SetDataSource(db::TDataSource* source) {
    CheckDataSourceLoop(source);
    DataLink.SetDataSource(source);
}

void TKAVORIQuery::SetMaxRowCount(int32_t value) {
    // Without a statement the new limit simply waits for CreateStatement, which passes it on.
    if (value == MaxRowCountValue) return;
    MaxRowCountValue = value;
    if (Statement != nullptr) {
        TSessionLock lock(EngineSession());
        Statement->SetMaxRowCount(value);
    }
}

void TKAVORIQuery::SetReadOnly(bool value) {
    if (value == ReadOnlyValue) return;
    CheckInactive();
    ReadOnlyValue = value;
}

void TKAVORIQuery::SetSQL(std::string_view text) {
    db::TStringList lines;
    lines.SetText(text);
    if (lines.Text() == SQLLines.Text()) return;
    // QueryChanged returns early while loading, before its own Disconnect, so the old statement is
    // dropped here.
    Disconnect();
    SQLLines = std::move(lines);
    QueryChanged();
}

void TKAVORIQuery::QueryChanged() {
    const std::string sql = JoinedText(SQLLines);
    if (IsLoading()) {
        // The parameters come with the form.
        Text = ParamList.ParseSQL(sql, false);
        return;
    }
    Disconnect();
    if (ParamCheckValue) {
        // The new list is parsed separately, so the old values are still there to be copied by
        // name before ParamList is replaced.
        db::TParams parsed;
        Text = parsed.ParseSQL(sql, true);
        parsed.AssignValues(ParamList);
        ParamList = std::move(parsed);
    } else {
        // ParamList is left alone, so parameters filled in by hand stay in use.
        Text = sql;
    }
    DataEvent(db::dePropertyChange);
}

// ---- Preparing ------------------------------------------------------------------------------------

void TKAVORIQuery::SetPrepared(bool value) {
    if (value)
        Prepare();
    else
        UnPrepare();
}

void TKAVORIQuery::Prepare() {
    // The flag comes first because it holds the database, whose handle CreateStatement needs.
    SetDBFlag(dbfPrepared, true);
    try {
        SetPrepare(true);
    } catch (...) {
        SetDBFlag(dbfPrepared, false);
        throw;
    }
}

void TKAVORIQuery::UnPrepare() {
    // The reverse of Prepare: the statement was built on the database's handle, so it goes before
    // the database is let go.
    SetPrepare(false);
    SetDBFlag(dbfPrepared, false);
}

void TKAVORIQuery::Disconnect() {
    Close();
    UnPrepare();
}

void TKAVORIQuery::SetDBFlag(int flag, bool value) {
    // True when no other flag is set. With flags 0b0010, clearing flag 1 leaves 0 and the
    // statement is freed while the database is still held; with 0b0011 bit 0 remains and the
    // statement stays. The range test keeps the shift valid.
    if (!value && flag >= 0 && flag <= 15 && (DBFlags() & ~(1u << flag)) == 0) SetPrepare(false);
    TKAVORIDBDataSet::SetDBFlag(flag, value);
}

void TKAVORIQuery::SetPrepare(bool value) {
    // Tested before the comparison below, so even a call that would change nothing fails while a
    // cursor is open; callers close first, as Disconnect does.
    if (Cursor != nullptr) db::DatabaseError("Cannot perform this operation on an open dataset");
    if (value == PreparedValue) return;
    if (value) {
        if (Text.size() < 2) db::DatabaseError("No SQL statement available");
        CreateStatement();
    } else {
        FreeStatement();
    }
    // Reached only when the step above succeeded, so a failed CreateStatement leaves the query
    // unprepared.
    PreparedValue = value;
}

void TKAVORIQuery::CreateStatement() {
    assert(Database() != nullptr);
    TSessionLock lock(EngineSession());
    // Held locally until Prepare succeeds: if it throws, the half-made statement is destroyed and
    // Statement stays null. The password callback is set before Prepare so that a request raised
    // while preparing reaches the session.
    auto statement = std::make_unique<sql::TQueryStatement>(Database()->Handle());
    statement->RequestLive = RequestLiveValue ? 1 : 0;
    statement->SetMaxRowCount(MaxRowCountValue);
    statement->SetPasswordCallback(Database()->Session(), StatementPasswordCallback);
    statement->Prepare(Text);
    Statement = std::move(statement);
}

void TKAVORIQuery::FreeStatement() {
    // Returns before the lock because EngineSession dereferences the database, which may be absent
    // when there is no statement.
    if (Statement == nullptr) return;
    TSessionLock lock(EngineSession());
    Statement.reset();
}

// ---- Executing ------------------------------------------------------------------------------------

void TKAVORIQuery::ExecSQL() {
    CheckInactive();
    // This flag holds the database during the execution. It stays set when the query ends up open;
    // clearing it otherwise also frees the statement, unless another flag, such as that of
    // Prepare, is set.
    SetDBFlag(dbfOpened, true);
    try {
        TDataCursor* result = GetResultCursor();
        if (Statement->Kind == sql::skSelect && result != nullptr) {
            // The dataset opens on the result at hand rather than executing again.
            HandedOverCursor = result;
            try {
                Open();
            } catch (...) {
                HandedOverCursor = nullptr;
                throw;
            }
            // Cleared once used, so that the next CreateCursor executes the statement instead of
            // returning an old cursor.
            HandedOverCursor = nullptr;
        } else {
            SetDBFlag(dbfOpened, false);
        }
    } catch (...) {
        SetDBFlag(dbfOpened, false);
        throw;
    }
}

TDataCursor* TKAVORIQuery::CreateCursor() {
    if (HandedOverCursor != nullptr) return HandedOverCursor;
    return GetResultCursor();
}

TDataCursor* TKAVORIQuery::GetResultCursor() {
    if (SQLLines.Count() == 0) db::DatabaseError("No SQL statement available");
    SetPrepare(true);
    if (DataSource() != nullptr) SetParamsFromDataSource();
    return ExecuteStatement();
}

TDataCursor* TKAVORIQuery::ExecuteStatement() {
    TDataCursor* result = nullptr;
    TSessionLock lock(EngineSession());
    try {
        // Execute gets raw pointers into the block, so it must live until the call returns.
        TQueryParamBlock block(ParamList);
        Statement->SetProgressCallback(this, QueryProgressCallback);
        Statement->Execute(result, block.Count(), block.Descriptors(), block.Values(),
                           static_cast<bool>(OnQueryProgress));
    } catch (const EKAVORIEngineError& error) {
        // A statement that failed to parse is prepared again from its text next time.
        if (error.ErrorCode == KAVORI_SQLPARSE) SetPrepare(false);
        throw;
    }
    if (result != nullptr && result->ReadOnly()) ReadOnlyValue = true;
    RowsAffectedValue = Statement->RowsAffected;
    ExecutionTimeValue = Statement->ExecutionTime;
    return result;
}

void TKAVORIQuery::QueryProgressCallback(void* owner, sql::TQueryStatement*, uint16_t percent, bool& abort) {
    auto* query = static_cast<TKAVORIQuery*>(owner);
    if (query->OnQueryProgress) query->OnQueryProgress(query, percent, abort);
}

// ---- Master -----------------------------------------------------------------------------------------

void TKAVORIQuery::SetParamsFromDataSource() {
    // The master's fields carry its current definitions while it is open.
    db::TDataSet* master = DataLink.DataSet();
    if (master == nullptr) return;
    for (int i = 0; i < ParamList.Count(); ++i) {
        db::TParam& param = ParamList[i];
        // A bound parameter has a value given by the program, which the master must not replace.
        if (param.Bound) continue;
        param.AssignField(*master->FieldByName(param.Name));
        // Unbound, it follows the master at every execution.
        param.Bound = false;
    }
}

void TKAVORIQuery::RefreshParams() {
    // Controls stay disabled across the close and reopen; both ways out enable them again, which
    // keeps the calls paired.
    DisableControls();
    try {
        db::TDataSet* master = DataLink.DataSet();
        // In dsSetKey the master's fields hold a key being entered rather than a record, so the
        // present rows stay.
        if (master != nullptr && master->Active() && master->State() != db::dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TKAVORIQuery::GetDetailLinkFields(std::vector<db::TField*>& masterFields,
                                       std::vector<db::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    db::TDataSet* master = DataLink.DataSet();
    if (master == nullptr || !master->Active()) return;
    for (int i = 0; i < ParamList.Count(); ++i) {
        db::TField* field = master->FindField(ParamList[i].Name);
        if (field == nullptr) continue;
        masterFields.push_back(field);
        // The lists may differ in length: if the master has fields A and B and this query only B,
        // they become {A, B} and {B}, so entries must not be paired by index.
        if (db::TField* own = FindField(ParamList[i].Name)) detailFields.push_back(own);
    }
}

}  // namespace kavori
