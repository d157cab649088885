// The cursor's relays to the remote request layer: requests go through the session's one request
// and reply buffer, the server's callbacks are answered while a request runs, and a reply holding
// records read ahead is kept in the cursor's record-block buffer.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_client.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"

namespace kavori {
namespace {

// Requests that do not move the cursor: they leave the last request as it was.
bool KeepsLastRequest(int16_t code) {
    // The listed codes and the whole range 61 to 70 leave the last request alone: 65 falls to the
    // default branch and gives true, while 60 and 71 give false. A new request that must not
    // disturb a pending read-ahead belongs here, because StepRemote compares the last request code
    // before it reuses the block.
    switch (code) {
        case 17: case 31: case 32: case 38: case 39: case 41: case 42: case 43: case 44: case 45:
        case 75: case 83: case 84: case 85: case 120:
            return true;
        default:
            return code >= 61 && code <= 70;
    }
}

// What the server asks while a request runs.
enum TServerCallback : uint16_t {
    scPassword = 0,
    scRecordFilter = 1,
    scStepProgress = 2,
    scLogMessage = 3,
    scIndexProgress = 4,
    scCopyProgress = 5,
    scOptimizeProgress = 6,
    scRestructureProgress = 7,
    scDataLost = 8,
    scUpgradeProgress = 9,
    scUpgradeLogMessage = 10,
    scImportProgress = 15,
    scExportProgress = 16,
};

}  // namespace

void TDataCursor::EnsureConnected() { Session()->EnsureConnected(); }

void TDataCursor::SetRequestCode(int16_t code) { Session()->SetRequestCode(code); }

void TDataCursor::BeginRequest() { Session()->BeginRequest(); }

void TDataCursor::AddRequestParam(const void* bytes, int32_t length) { Session()->AddRequestParam(bytes, length); }

void TDataCursor::EndRequest() { Session()->EndRequest(); }

void TDataCursor::ExecuteRequest() {
    // Sending and receiving are handed over as one step, so a repeat of that step sends the
    // request again before it waits for a reply.
    Session()->ExecuteWithReconnect([this] {
        SendRequest();
        ReceiveReply();
    });
}

void TDataCursor::SendRequest() {
    TDataSession& session = *Session();
    session.SendRequest();
    // The header is noted only once the send has returned, so a send that throws leaves the
    // previous last request in place.
    if (!KeepsLastRequest(session.GetRequestCode())) LastRequestHeader = session.RequestFrame().Header;
}

int16_t TDataCursor::ReceiveReply() {
    TDataSession& session = *Session();
    // One request may bring several callbacks before its real reply. Each pass overwrites the
    // session's reply, so a callback must be answered in full before the next receive. The loop
    // ends at the first code that is not a callback; error codes are returned like any other and
    // are left to CheckReplyError.
    while (true) {
        session.ReceiveReply();
        if (session.GetReplyCode() != KAVORI_REMOTECALLBACK) return session.GetReplyCode();
        AnswerServerCallback();
    }
}

void TDataCursor::AnswerServerCallback() {
    TDataSession& session = *Session();
    // The sub-code comes as one byte or as a 16-bit number.
    const std::span<const uint8_t> subCode = session.NextReplyParam();
    // A single byte 15 and the two bytes 15, 0 both give scImportProgress. An empty sub-code, or
    // one of three bytes or more, raises an error before any handler runs.
    uint16_t kind;
    if (subCode.size() == 1) {
        kind = subCode[0];
    } else if (subCode.size() == 2) {
        kind = LoadLE<uint16_t>(subCode.data());
    } else {
        RaiseEngineError(KAVORI_UNCOMPRESS);
    }
    // Each call takes the next parameter of the reply, so the handlers below must call these
    // readers in the order the server wrote the values. Text longer than kRemoteTextLimit is cut,
    // yet its parameter is still consumed whole, and the string is a copy that does not depend on
    // the reply buffer.
    auto text = [&session] {
        const std::span<const uint8_t> bytes = session.NextReplyParam();
        return std::string(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kRemoteTextLimit));
    };
    auto percent = [&session] { return session.ReadReplyValue<uint16_t>(); };

    switch (kind) {
        case scPassword: {
            const std::array<uint8_t, 1> answer{RequestPassword() ? uint8_t{1} : uint8_t{0}};
            session.SendCallbackResponse(answer);
            break;
        }
        case scRecordFilter: {
            // The cursor holds no record-callback filter, so no record is kept.
            const std::array<uint8_t, 1> answer{0};
            session.SendCallbackResponse(answer);
            break;
        }
        case scStepProgress: {
            // The text is read in a statement of its own: C++ leaves the evaluation order of call
            // arguments open, so text() and percent() inside one call could swap the two
            // parameters.
            const std::string step = text();
            DoStepProgress(step, percent());
            break;
        }
        case scLogMessage: DoLogMessage(text()); break;
        case scUpgradeProgress: {
            const std::string step = text();
            DoUpgradeProgress(step, percent());
            break;
        }
        case scUpgradeLogMessage: DoUpgradeLogMessage(text()); break;
        case scIndexProgress: DoIndexProgress(percent()); break;
        case scCopyProgress: DoCopyProgress(percent()); break;
        case scOptimizeProgress: DoOptimizeProgress(percent()); break;
        case scRestructureProgress: DoRestructureProgress(percent()); break;
        case scImportProgress: DoImportProgress(percent()); break;
        case scExportProgress: DoExportProgress(percent()); break;
        case scDataLost: {
            const auto cause = static_cast<TDataLossCause>(session.ReadReplyValue<uint8_t>());
            const std::string contextInfo = text();
            // Both flags start with the values the server sent and go back in the same order after
            // DoDataLost has run. The progress and log callbacks, in contrast, send no response.
            bool continueRestructure = session.ReadReplyValue<uint8_t>() != 0;
            bool stopAsking = session.ReadReplyValue<uint8_t>() != 0;
            DoDataLost(cause, contextInfo, continueRestructure, stopAsking);
            const std::array<uint8_t, 2> answer{continueRestructure ? uint8_t{1} : uint8_t{0},
                                                stopAsking ? uint8_t{1} : uint8_t{0}};
            session.SendCallbackResponse(answer);
            break;
        }
        default:
            // A callback this client does not know needs no answer.
            break;
    }
}

void TDataCursor::CheckReplyError() { Session()->CheckReplyError(); }

int32_t TDataCursor::ReadReplyParam(void* destination, int32_t capacity) {
    return Session()->ReadReplyParam(destination, capacity);
}

int16_t TDataCursor::GetReplyCode() const { return Session()->GetReplyCode(); }

// ---- Record-block buffer ----------------------------------------------------------------------------

void TDataCursor::LoadRecordBlock() {
    // The block needs its own copy because the next request reuses the session's reply buffer. The
    // whole frame is copied, header included, so offsets in the block equal those in the reply and
    // reading starts at kRemoteHeaderSize. A total of 0 skips the copy, as the data pointer may
    // then be null.
    const TRemoteBuffer& reply = Session()->ReplyFrame();
    const int32_t total = reply.Header.TotalSize;
    RecordBlock.Resize(total);
    if (total > 0) std::memcpy(RecordBlock.Data, reply.Data, static_cast<size_t>(total));
    RecordBlock.Header = reply.Header;
    RecordBlock.Position = kRemoteHeaderSize;
}

int32_t TDataCursor::ReadBlockParam(void* destination, int32_t capacity) {
    return ReadFrameParam(RecordBlock.Data, RecordBlock.Header.TotalSize, RecordBlock.Position, destination,
                          capacity);
}

// The parameter is stepped over by taking it and dropping its bytes; the size returned is that of
// the skipped parameter.
int32_t TDataCursor::SkipBlockParam() {
    return static_cast<int32_t>(
        TakeFrameParam(RecordBlock.Data, RecordBlock.Header.TotalSize, RecordBlock.Position).size());
}

// With a total size of 500 and a position of 120, 380 bytes are left. The result is 0 once
// everything is read, and also after the block has been emptied by ResizeRecordBlock.
int32_t TDataCursor::GetRecordBlockRemaining() const { return RecordBlock.Header.TotalSize - RecordBlock.Position; }

void TDataCursor::ResizeRecordBlock(int32_t size) {
    RecordBlock.Resize(size);
    // A size below 1 also clears the header and the position, so nothing remains and the next
    // StepRemote must ask the server. With a larger size both stay as they were, and the caller
    // has to set them to suit the new contents.
    if (size < 1) {
        RecordBlock.Header = {};
        RecordBlock.Position = 0;
    }
}

}  // namespace kavori
