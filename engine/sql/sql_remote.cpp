// The statement on a remote session: every operation is a request to the server, built in the
// session's request buffer and answered by one reply, with the server's callbacks (password,
// progress, a statement of the script prepared, a step) handled while the request runs.
//
// Every value of a reply is checked before it is used: numbers and flags by their exact length,
// the kind (0 to 12) and the flags (0 or 1) by their range, a result name by its length (at most
// 255 bytes). A bad one raises 15002 and nothing is read past the reply.
#include <array>
#include <cassert>
#include <cstring>
#include <span>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_client.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {
namespace {

// What the server asks while a statement request runs (the first parameter of an 11284 reply).
enum TStatementCallback : uint16_t {
    scPassword = 11,
    scProgress = 12,
    scPrepared = 13,
    scStep = 14,
};

// Statement kinds the server may report.
constexpr uint8_t kLastStatementKind = 12;

// A BLOB value on the wire: the int32 length and 4 zero bytes.
constexpr uint8_t kWireBlobSlot = 8;

[[noreturn]] void RaiseBadReply() { RaiseEngineError(KAVORI_UNCOMPRESS); }

uint8_t ReadFlag(TDataSession& session) {
    const uint8_t flag = session.ReadReplyValue<uint8_t>();
    if (flag > 1) RaiseBadReply();
    return flag;
}

}  // namespace

template <typename AddParams>
void TQueryStatement::RunRemoteRequest(int16_t code, AddParams addParams) {
    TDataSession& session = *GetSession();
    session.EnsureConnected();
    session.SetRequestCode(code);
    session.BeginRequest();
    addParams(session);
    session.EndRequest();
    SendRequest();
    session.CheckReplyError();
}

void TQueryStatement::SendRequest() {
    TDataSession& session = *GetSession();
    session.ExecuteWithReconnect([this, &session] {
        session.SendRequest();
        ReceiveReply();
    });
}

int16_t TQueryStatement::ReceiveReply() {
    TDataSession& session = *GetSession();
    while (true) {
        session.ReceiveReply();
        if (session.GetReplyCode() != KAVORI_REMOTECALLBACK) return session.GetReplyCode();
        AnswerServerCallback();
    }
}

void TQueryStatement::AnswerServerCallback() {
    TDataSession& session = *GetSession();
    // The sub-code comes as one byte or as a 16-bit number, as for the cursor's requests.
    const std::span<const uint8_t> subCode = session.NextReplyParam();
    if (subCode.size() != 1 && subCode.size() != 2) RaiseBadReply();
    switch (subCode.size() == 1 ? subCode[0] : LoadLE<uint16_t>(subCode.data())) {
        case scPassword: {
            const std::array<uint8_t, 1> answer{RequestPassword() ? uint8_t{1} : uint8_t{0}};
            session.SendCallbackResponse(answer);
            break;
        }
        case scProgress: {
            const uint16_t percent = session.ReadReplyValue<uint16_t>();
            bool abort = ReadFlag(session) != 0;
            DoProgress(percent, abort);
            const std::array<uint8_t, 1> answer{abort ? uint8_t{1} : uint8_t{0}};
            session.SendCallbackResponse(answer);
            break;
        }
        case scPrepared:
            // A statement of the script the server is running; the transaction statements move the
            // local directory whatever state it is in.
            ReadPreparedReply();
            MirrorTransaction(false);
            break;
        case scStep: {
            const uint16_t step = session.ReadReplyValue<uint16_t>();
            if (StepCallback.Assigned()) StepCallback.Func(StepCallback.Owner, this, step);
            break;
        }
        default:
            // Nothing this client knows: no answer, the next reply follows.
            break;
    }
}

void TQueryStatement::ReadPreparedReply() {
    TDataSession& session = *GetSession();
    const uint8_t kind = session.ReadReplyValue<uint8_t>();
    if (kind > kLastStatementKind) RaiseBadReply();
    const uint8_t live = ReadFlag(session);
    const uint8_t borrowed = ReadFlag(session);
    const uint8_t selectStar = session.ServerVersion >= kSelectStarServerVersion ? ReadFlag(session) : 0;
    Kind = kind;
    Live = live;
    Borrowed = borrowed;
    SelectStar = selectStar;
    if (session.ServerVersion >= kStatementResultServerVersion && Kind == skSelect) {
        CloseRemoteResult();
        OpenRemoteResult();
    }
}

void TQueryStatement::MirrorTransaction(bool checked) {
    switch (Kind) {
        case skStartTransaction:
            if (!checked || !Directory->InTransaction()) Directory->StartTransaction(true);
            break;
        case skRollback:
            if (!checked || Directory->InTransaction()) Directory->Rollback(true);
            break;
        case skCommit:
            if (!checked || Directory->InTransaction()) Directory->Commit(true, true, true);
            break;
        default:
            break;
    }
}

void TQueryStatement::CreateRemote() {
    RunRemoteRequest(REQUEST_CREATESTMT,
                     [this](TDataSession& session) { session.AddRequestValue<int32_t>(Directory->RemoteHandle); });
    RemoteHandle = GetSession()->ReadReplyValue<int32_t>();
}

void TQueryStatement::FreeRemote() noexcept {
    try {
        RunRemoteRequest(REQUEST_FREESTMT,
                         [this](TDataSession& session) { session.AddRequestValue<int32_t>(RemoteHandle); });
    } catch (...) {
        // The server lets the statement go with the session anyway.
    }
    try {
        CloseRemoteResult();
    } catch (...) {
    }
}

void TQueryStatement::PrepareRemote(std::string_view text) {
    RunRemoteRequest(REQUEST_PREPARESTMT, [this, text](TDataSession& session) {
        session.AddRequestValue<int32_t>(RemoteHandle);
        session.AddRequestValue<int32_t>(static_cast<int32_t>(text.size()));
        session.AddRequestText(text);
        session.AddRequestValue<uint8_t>(RequestLive);
        session.AddRequestValue<int32_t>(MaxRowCount);
    });
    ReadPreparedReply();
}

void TQueryStatement::WriteParams(uint16_t paramCount, const uint8_t* const* descriptors, const uint8_t* values) {
    TDataSession& session = *GetSession();
    session.AddRequestValue<uint16_t>(paramCount);
    for (uint16_t i = 0; i < paramCount; ++i) {
        if (descriptors[i][kFieldDescTypeOfs] != ftBlob) {
            session.AddRequestParam(descriptors[i], static_cast<int32_t>(kFieldDescSize));
            continue;
        }
        std::array<uint8_t, kFieldDescSize> wire;
        std::memcpy(wire.data(), descriptors[i], kFieldDescSize);
        wire[kFieldDescPhysSizeOfs] = kWireBlobSlot;
        session.AddRequestParam(wire.data(), static_cast<int32_t>(kFieldDescSize));
    }
    for (uint16_t i = 0; i < paramCount; ++i) {
        const uint8_t* descriptor = descriptors[i];
        const uint8_t* slot = values + LoadLE<uint16_t>(descriptor + kFieldDescOffsetOfs);
        if (descriptor[kFieldDescTypeOfs] != ftBlob) {
            session.AddRequestParam(slot, descriptor[kFieldDescPhysSizeOfs] + 1);
            continue;
        }
        // In the process the slot holds the length and the address of the bytes.
        const int32_t length = LoadLE<int32_t>(slot + 1);
        assert(length >= 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(LoadLE<uintptr_t>(slot + 1 + sizeof(int32_t)));
        std::array<uint8_t, kWireBlobSlot + 1> wire{};
        wire[0] = slot[0];
        StoreLE<int32_t>(wire.data() + 1, length);
        session.AddRequestParam(wire.data(), static_cast<int32_t>(wire.size()));
        session.AddRequestParam(bytes, length);
    }
}

void TQueryStatement::BindParamsRemote(uint16_t paramCount, const uint8_t* const* descriptors, const uint8_t* values) {
    RunRemoteRequest(REQUEST_SETSTMTPARAMS, [&](TDataSession& session) {
        session.AddRequestValue<int32_t>(RemoteHandle);
        WriteParams(paramCount, descriptors, values);
    });
}

void TQueryStatement::ExecuteRemote(TDataCursor*& result, uint16_t paramCount, const uint8_t* const* descriptors,
                                    const uint8_t* values, bool progressWanted) {
    result = nullptr;
    TDataSession& session = *GetSession();
    const bool paramsInside = session.ServerVersion >= kStatementResultServerVersion;
    if (!paramsInside) BindParamsRemote(paramCount, descriptors, values);
    RunRemoteRequest(REQUEST_EXECUTESTMT, [&](TDataSession& s) {
        s.AddRequestValue<int32_t>(RemoteHandle);
        if (paramsInside) WriteParams(paramCount, descriptors, values);
        s.AddRequestValue<uint8_t>(progressWanted ? 1 : 0);
    });
    const double time = session.ReadReplyValue<double>();
    const int32_t rows = session.ReadReplyValue<int32_t>();
    ExecutionTime = time;
    RowsAffected = rows;
    if (Kind == skSelect) {
        if (paramsInside) {
            result = ReadResultCursor(false);
        } else {
            CloseRemoteResult();
            result = OpenRemoteResult();
        }
    }
    MirrorTransaction(true);
}

TDataCursor* TQueryStatement::OpenRemoteResult() {
    TDataSession& session = *GetSession();
    if (session.ServerVersion >= kSelectStarServerVersion && Live) {
        char name[kRemoteTextLimit];
        const int32_t length = session.ReadReplyParam(name, sizeof name);
        RemoteResultName.assign(name, static_cast<size_t>(length));
    } else {
        RemoteResultName = kRemoteResultName;
    }
    return ReadResultCursor(true);
}

void TQueryStatement::CloseRemoteResult() {
    if (RemoteResultCursor) {
        std::unique_ptr<TDataCursor> cursor = std::move(RemoteResultCursor);
        cursor->Close(false);
    }
    if (RemoteResultDirectory != nullptr) {
        TDataDirectory* directory = RemoteResultDirectory;
        RemoteResultDirectory = nullptr;
        GetSession()->CloseDirectory(directory, true);
    }
}

TDataCursor* TQueryStatement::ReadResultCursor(bool open) {
    TDataSession& session = *GetSession();
    if (!open) {
        // The result opened at prepare; a SELECT whose prepare failed has none to move.
        if (!RemoteResultCursor) RaiseEngineError(KAVORI_REMOTEINVREQUEST);
        RemoteResultCursor->ReadPositionReply();
        return RemoteResultCursor.get();
    }
    assert(!RemoteResultCursor && RemoteResultDirectory == nullptr);
    // The server made the result: its directory and cursor are taken without a request.
    RemoteResultDirectory = session.OpenDirectory(RemoteResultName, "", true);
    auto cursor = std::make_unique<TDataCursor>(RemoteResultDirectory, true);
    cursor->ReadOpenReply();
    if (cursor->TableName().size() > kRemoteTextLimit) RaiseBadReply();
    cursor->OpenFromReply();
    if (Live) {
        if (SelectStar && session.ServerVersion >= kSelectStarServerVersion) {
            cursor->PrepareResultFields();
        } else {
            cursor->ReadDescriptorsReply();
        }
    }
    RemoteResultCursor = std::move(cursor);
    return RemoteResultCursor.get();
}

}  // namespace kavori::sql
