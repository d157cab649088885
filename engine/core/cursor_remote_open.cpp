// The remote branches of creating, opening, closing, cloning and refreshing a cursor, and the
// readers of the replies that describe a table and a position.
#include <cassert>
#include <cstring>
#include <utility>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/core/first_failure.h"
#include "engine/core/remote_client.h"
#include "engine/expressions/exp_wire.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_file.h"

namespace kavori {

using namespace cursordesc;

// ---- Requests ---------------------------------------------------------------------------------------

void TDataCursor::StartRemoteRequest(int16_t code) {
    // The connection comes first, then the code, then the start of the parameters. The cursor's
    // handle is the first parameter of each request begun here. The request stays open so that the
    // caller can append its own parameters, and ExecuteRemoteRequest closes it; another request
    // started in between would take over the same buffer.
    EnsureConnected();
    SetRequestCode(code);
    BeginRequest();
    AddRequestParam(&RemoteHandle, sizeof RemoteHandle);
}

void TDataCursor::ExecuteRemoteRequest() {
    EndRequest();
    ExecuteRequest();
    // The reply is checked for an error before the caller reads any parameter, so the readers that
    // follow can expect the layout of a successful reply.
    CheckReplyError();
}

void TDataCursor::AddPositionParams() {
    // The key goes out at the length of the current index, not at the size of the buffer. The
    // assert is gone in a release build, so the bound then rests on CheckRemoteIndex having
    // accepted the index when it was selected.
    const uint16_t length = GetKeyLength();
    assert(length <= PositionKey.size());
    AddRequestParam(PositionKey.data(), length);
    const uint8_t flags[2] = {AtBeginning ? uint8_t{1} : uint8_t{0}, AtEnd ? uint8_t{1} : uint8_t{0}};
    AddRequestParam(&flags[0], 1);
    AddRequestParam(&flags[1], 1);
}

void TDataCursor::CheckRemoteIndex(uint8_t indexNo) const {
    // A number is valid up to kFullTextIndex, or when it is kPhysicalOrder. The physical order
    // returns early, since it has no index descriptor to look up.
    if (indexNo > kFullTextIndex && indexNo != kPhysicalOrder) RaiseCursorError(KAVORI_HEADERCORRUPT);
    if (indexNo == kPhysicalOrder) return;
    // Every positioned request sends the position key at the index's key length.
    TIndexDescImage desc{};
    GetIndexDesc(indexNo, desc.data());
    if (IndexDescKeyLength(desc.data()) > PositionKey.size()) RaiseCursorError(KAVORI_HEADERCORRUPT);
}

TFrameParams TDataCursor::BlockParams() {
    // The address of the position is passed, so each read moves the block itself forward and a
    // later BlockParams continues from there. The data pointer is taken as it is now; parameters
    // obtained before a LoadRecordBlock or a resize must not be used after it.
    return {RecordBlock.Data, RecordBlock.Header.TotalSize, &RecordBlock.Position};
}

// ---- Creation ---------------------------------------------------------------------------------------

void TDataCursor::CreateRemoteCursor() {
    TDataSession& session = *Session();
    // StartRemoteRequest cannot serve here, because it would send a cursor handle that does not
    // exist yet. The handle of the owning directory goes in its place, and RemoteCreated is set
    // only after the new handle has been read.
    EnsureConnected();
    SetRequestCode(REQUEST_CREATECURSOR);
    BeginRequest();
    AddRequestParam(&OwnerDirectory->RemoteHandle, sizeof OwnerDirectory->RemoteHandle);
    ExecuteRemoteRequest();
    RemoteHandle = session.ReplyParams().Value<int32_t>();
    RemoteCreated = true;
}

void TDataCursor::FreeRemoteCursor() noexcept {
    // The function is noexcept, so an exception that got out would end the process. RemoteCreated
    // is cleared whether or not the request succeeded.
    try {
        StartRemoteRequest(REQUEST_FREECURSOR);
        ExecuteRemoteRequest();
    } catch (...) {
        // The server frees its cursors with the session.
    }
    RemoteCreated = false;
}

void TDataCursor::SuppressAutoIncRemote() {
    StartRemoteRequest(REQUEST_SUPPRESSAUTOINC);
    const uint8_t flag = SuppressingAutoInc ? 1 : 0;
    AddRequestParam(&flag, 1);
    ExecuteRemoteRequest();
}

// ---- Opening and closing ----------------------------------------------------------------------------

void TDataCursor::OpenRemote(bool noRemoteOpen) {
    // Opening an open cursor does nothing.
    if (Opened) return;
    Fields.clear();
    TextParamsLoaded = false;
    TextParamsChanged = false;
    TDataTable* table = nullptr;
    const int32_t result = OwnerDirectory->OpenTable(Name, table, ExclusiveOption, ExclusiveCloneOption, InMemoryOption,
                                                 TemporaryOption, ResultTableOption, LiveResultOption);
    // A negative result carries the error code with its sign turned: -N raises error N.
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
    SharedTable = table;
    // Opened is set before anything else can fail, because CloseRemote returns at once on a cursor
    // that is not open and the handler below relies on it to release the table.
    Opened = true;
    try {
        // CloneRemote passes true: its own request has already brought the reply, and it has read
        // only the handle. Reading goes on from that point, so no other request may run in
        // between.
        if (!noRemoteOpen) {
            StartRemoteRequest(REQUEST_OPENCURSOR);
            const uint8_t flags[3] = {ExclusiveOption ? uint8_t{1} : uint8_t{0}, ReadOnlyOption ? uint8_t{1} : uint8_t{0},
                                      InMemoryOption ? uint8_t{1} : uint8_t{0}};
            AddRequestParam(Name.data(), static_cast<int32_t>(Name.size()));
            for (const uint8_t& flag : flags) AddRequestParam(&flag, 1);
            ExecuteRemoteRequest();
        }
        TDataSession& session = *Session();
        const TFrameParams reply = session.ReplyParams();
        // Whether the server sent the table's headers follows from its version and the opens of
        // the table.
        bool withHeaders = true;
        // The choice must match what the server wrote, or every later parameter would be read from
        // the wrong place. From kCountedOpensHeadersServerVersion on, headers come when exactly
        // one of the two result options is set, and otherwise only with the first counted open.
        // The middle range of versions looks at the plain open count, and older servers send
        // headers each time.
        if (session.ServerVersion >= kCountedOpensHeadersServerVersion) {
            withHeaders = ResultTableOption != LiveResultOption || SharedTable->GetCountedOpens() == 1;
        } else if (session.ServerVersion >= kOpenCountHeadersServerVersion) {
            withHeaders = SharedTable->GetOpenCount() == 1;
        }
        if (withHeaders) SharedTable->ReadRemoteInfo(reply);
        if (SharedTable->IsReadOnly()) ReadOnlyOption = true;
        // A table with the read-only attribute makes the cursor read-only as well, and
        // WithoutLocking turns the local part of record locking and unlocking into a no-op.
        WithoutLocking = SharedTable->HasReadOnlyAttribute();
        if (WithoutLocking) ReadOnlyOption = true;
        // The position lies between the headers and the index number. ReadPositionReply and the
        // local reply advance the same read position, so these calls must stay in this order.
        ReadPositionReply();
        const auto indexNo = reply.Value<uint8_t>();
        const auto languageId = reply.Value<uint16_t>();
        const auto sortId = reply.Value<uint16_t>();
        const auto fieldCount = reply.Value<uint16_t>();
        const auto recordSize = reply.Value<uint16_t>();
        // The server's layout has to agree with the table opened on this side. Later copies use
        // CursorRecordSize as their length and the field offsets as they stand, so a mismatch is
        // refused before either is taken over.
        if (fieldCount != SharedTable->GetFieldCount() || recordSize != SharedTable->GetRecordSize() ||
            !LayoutInsideRecord(SharedTable->Fields(), recordSize)) {
            RaiseCursorError(KAVORI_HEADERCORRUPT);
        }
        CheckRemoteIndex(indexNo);
        LanguageId = languageId;
        SortId = sortId;
        CursorRecordSize = recordSize;
        LoadFieldDescs();
        // Bitmap navigation and the range are switched off while the index is selected; the bitmap
        // flag is then derived from the order that SelectIndex has put in force.
        NavigateByBitmap = false;
        RangeActive = false;
        SelectIndex(indexNo);
        NavigateByBitmap = IsRecordNumberOrder();
    } catch (...) {
        try {
            CloseRemote(true);
        } catch (...) {
            // The failure of the open is the one reported.
        }
        // The inner handler has already finished, so this rethrows the failure of the open and not
        // that of the close.
        throw;
    }
}

void TDataCursor::CloseRemote(bool discard) {
    if (!Opened) return;
    // No close request is sent for a result table; only the local side is released.
    if (!ResultTableOption) {
        try {
            StartRemoteRequest(REQUEST_CLOSECURSOR);
            ExecuteRemoteRequest();
        } catch (...) {
            // The server's close is not waited for.
        }
    }
    // The server lets go of the cursor's record lock with the cursor; this process's mark goes
    // here.
    TFirstFailure closing;
    // A failure to unlock is held back until the BLOBs, filters and table have been released, and
    // is raised by Rethrow at the end. The unlock needs SharedTable, so it must run before
    // ReleaseTable. It is local only and sends no request.
    if (LockedRecordNo != 0) closing.Run([&] { UnlockCurrentRecordRemote(LockedRecordNo, true); });
    FreeAllBlobs(true, true);
    DropAllFilters();
    NavigateByBitmap = false;
    RangeActive = false;
    ReleaseTable(discard);
    closing.Rethrow();
}

std::unique_ptr<TDataCursor> TDataCursor::CloneRemote() {
    assert(Opened);
    auto clone = std::make_unique<TDataCursor>(OwnerDirectory, true);
    StartRemoteRequest(REQUEST_CLONECURSOR);
    AddPositionParams();
    ExecuteRemoteRequest();
    // The handle is taken from the reply first, which leaves the read position where
    // OpenRemote(true) expects it. Name and options have to be set before that call, since it
    // opens the table with them.
    clone->RemoteHandle = Session()->ReplyParams().Value<int32_t>();
    clone->RemoteCreated = true;
    clone->Name = Name;
    clone->ExclusiveOption = ExclusiveOption;
    // The clone's ExclusiveCloneOption follows this cursor's ExclusiveOption, so OpenTable is told
    // when an exclusive table is being opened a second time by a clone.
    clone->ExclusiveCloneOption = ExclusiveOption;
    clone->ReadOnlyOption = ReadOnlyOption;
    clone->InMemoryOption = InMemoryOption;
    clone->ResultTableOption = ResultTableOption;
    clone->LiveResultOption = LiveResultOption;
    clone->OpenRemote(true);
    return clone;
}

void TDataCursor::RefreshRemote() {
    assert(Opened);
    StartRemoteRequest(REQUEST_REFRESH);
    AddPositionParams();
    ExecuteRemoteRequest();
    ReadPositionReply();
}

void TDataCursor::GetDataHeaderRemote(TDataHeaderInfo& header) {
    StartRemoteRequest(REQUEST_GETDATAHEADER);
    AddRequestParam(Name.data(), static_cast<int32_t>(Name.size()));
    const uint8_t inMemory = InMemoryOption ? 1 : 0;
    AddRequestParam(&inMemory, 1);
    ExecuteRemoteRequest();
    Session()->ReplyParams().Exact(header.Bytes.data(), header.Bytes.size());
}

// ---- Replies ----------------------------------------------------------------------------------------

void TDataCursor::ReadPosition(const TFrameParams& params) {
    assert(SharedTable != nullptr);
    // The values are read into locals and stored together at the end, so a reply that breaks off
    // leaves the cursor's position as it was. The table's counters lie in the middle of the
    // parameters and go straight into the shared table.
    const auto keyNo = params.Value<int32_t>();
    const auto recordNo = params.Value<int32_t>();
    const auto recordCount = params.Value<int32_t>();
    SharedTable->ReadRemoteCounters(params);
    // The key starts as zeros, so bytes the reply does not fill are 0 and hold nothing of the
    // previous key.
    std::array<uint8_t, kKeyBufferSize> key{};
    params.Into(key.data(), static_cast<int32_t>(key.size()));
    const auto atBeginning = params.Value<uint8_t>();
    const auto atEnd = params.Value<uint8_t>();
    CurrentKeyNumber = keyNo;
    CurrentRecordNo = recordNo;
    RemoteRecordCount = recordCount;
    PositionKey = key;
    AtBeginning = atBeginning != 0;
    AtEnd = atEnd != 0;
}

void TDataCursor::ReadPositionReply() { ReadPosition(Session()->ReplyParams()); }

void TDataCursor::ReadBlockPosition() { ReadPosition(BlockParams()); }

void TDataCursor::ReadOpenReply() {
    const TFrameParams reply = Session()->ReplyParams();
    const auto handle = reply.Value<int32_t>();
    // The name still points into the reply buffer; it is copied into Name before another request
    // can overwrite it. Nothing in the cursor changes until all five flags have been read.
    const std::span<const uint8_t> name = reply.Next();
    uint8_t flags[5];
    for (uint8_t& flag : flags) flag = reply.Value<uint8_t>();
    RemoteHandle = handle;
    RemoteCreated = true;
    Name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    ExclusiveOption = flags[0] != 0;
    InMemoryOption = flags[1] != 0;
    TemporaryOption = flags[2] != 0;
    ResultTableOption = flags[3] != 0;
    LiveResultOption = flags[4] != 0;
}

void TDataCursor::ReadDescriptorsReply() {
    TDataSession& session = *Session();
    const TFrameParams reply = session.ReplyParams();
    const auto count = reply.Value<uint16_t>();
    // The count is bounded before it sizes the vector, so a damaged reply cannot ask for an
    // arbitrary amount of memory.
    if (count > kMaxDataFields) RaiseCursorError(KAVORI_HEADERCORRUPT);
    const bool withTrees = session.ServerVersion >= kReadOnlyFlagServerVersion;
    std::vector<TCursorFieldDesc> fields(count);
    std::vector<TExpTokenPtr> trees;
    for (TCursorFieldDesc& field : fields) {
        reply.Exact(field.Desc.data(), field.Desc.size());
        // An expression tree follows a descriptor only when the field is computed and the server
        // is new enough; in all other cases the next parameter is already the next field's
        // descriptor.
        if (!withTrees || field.Desc[fdComputed] == 0) continue;
        const auto size = reply.Value<int32_t>();
        const int32_t start = *reply.Position;
        const std::span<const uint8_t> bytes = reply.Next();
        // The size is sent twice, as a number and as the length of the parameter: 40 followed by
        // 39 bytes is refused. The negative test comes first, since the cast would turn -1 into a
        // huge value. The read position goes back to the start of the tree before the error is
        // raised.
        if (size < 0 || bytes.size() != static_cast<size_t>(size)) {
            *reply.Position = start;
            RaiseEngineError(KAVORI_UNCOMPRESS);
        }
        TExpToken* root = nullptr;
        const int32_t end = ReadExpTokenTree(bytes.data(), size, root);
        // The tree gets its owner before the end is checked, so it is freed when the check fails.
        // The end must equal the size, which means no bytes may be left over.
        TExpTokenPtr tree(root);
        if (end != size) RaiseEngineError(KAVORI_REMOTEINVREQUEST);
        // The field keeps a plain pointer and the vector owns the tree. Growth of the vector moves
        // the owners but not the trees, so the pointer stays valid.
        field.Expression = tree.get();
        trees.push_back(std::move(tree));
    }
    SetFieldDefs(fields);
    // The old trees are released only now, after SetFieldDefs has replaced the definitions that
    // pointed to them.
    RemoteFieldTrees = std::move(trees);
}

void TDataCursor::PrepareResultFields() {
    uint32_t size = SharedTable != nullptr ? SharedTable->GetRecordSize() : CursorRecordSize;
    const std::string database = GetDirectoryName().substr(0, kMaxSourceTextLength);
    for (TCursorFieldDesc& field : Fields) {
        uint8_t* d = field.Desc.data();
        if (d[fdComputed] != 0) {
            // Computed fields are laid out behind the stored record, each taking its physical size
            // plus one byte. With a record size of 100 and a physical size of 4, the field is
            // placed at 100 and the next one at 105. The sum is kept in 32 bits and checked after
            // each field, so it cannot wrap before the limit is noticed.
            StoreLE<uint16_t>(&d[kFieldDescOffsetOfs], static_cast<uint16_t>(size));
            size += d[kFieldDescPhysSizeOfs] + 1u;
            if (size > static_cast<uint32_t>(kMaxRecordSize)) RaiseCursorError(KAVORI_RECTOOBIG, FieldName(d));
        }
        // Names that are too long are cut to kMaxSourceTextLength and raise no error; the database
        // name was cut the same way before the loop.
        field.QualifiedName = (Name + "." + FieldName(d)).substr(0, kMaxSourceTextLength);
        field.SourceFieldNo = FieldNumber(d);
        field.SourceDatabase = database;
    }
    CursorRecordSize = static_cast<uint16_t>(size);
    NoteFieldFlags();
}

}  // namespace kavori
