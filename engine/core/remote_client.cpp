/*
 * Carries requests to a remote server and its replies back over one TCP socket. A request is
 * framed in RequestBuffer by BeginRequest, the AddRequest calls and EndRequest, then sent;
 * ReceiveReply fills ReplyBuffer, from which parameters are taken in order. Both buffers belong to
 * the session and are reused by the next exchange, so a reply must be read before another request
 * starts. A transport failure clears Connected and raises, which lets ExecuteWithReconnect open a
 * new connection and repeat the exchange. Error codes inside a reply raise nothing until
 * CheckReplyError or the connection and login code looks at them.
 */
#include "engine/core/remote_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "engine/core/engine_session.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/utilities.h"

namespace kavori {
namespace {

// Request names by code; "" where a code has none.
constexpr const char* kRequestNames[] = {
    "REQUEST_RECONNECT", "REQUEST_LOGIN", "REQUEST_LOGOUT", "REQUEST_SESSIONPARAMS", "REQUEST_GETTABLENAMES",
    "REQUEST_OPENDATADIR", "REQUEST_CLOSEDATADIR", "REQUEST_ADDPASSWORD", "REQUEST_DELPASSWORD",
    "REQUEST_DELALLPASSWORDS", "REQUEST_GETDBNAMES", "REQUEST_STARTTXN", "REQUEST_COMMITTXN",
    "REQUEST_ROLLBACKTXN", "REQUEST_CREATECURSOR", "REQUEST_OPENCURSOR", "REQUEST_CLOSECURSOR",
    "REQUEST_CLONECURSOR", "REQUEST_FREECURSOR", "REQUEST_SETINDEXNAME", "REQUEST_SETTOBEGIN",
    "REQUEST_SETTOEND", "REQUEST_SETTORECNO", "REQUEST_SETTOCURSOR", "REQUEST_GETCURRECORD",
    "REQUEST_CLONECURRECORD", "REQUEST_GETNEXTRECORD", "REQUEST_GETPRIORRECORD", "REQUEST_APPENDRECORD",
    "REQUEST_MODIFYRECORD", "REQUEST_DELETERECORD", "REQUEST_FLUSHBUFFERS", "REQUEST_FLUSHOSBUFFERS",
    "REQUEST_REFRESH", "REQUEST_SETTOBOOKMARK", "REQUEST_FIND", "REQUEST_SETRANGE", "REQUEST_RESETRANGE",
    "REQUEST_TABLEISLOCKED", "REQUEST_RECORDISLOCKED", "REQUEST_WRITELOCKTABLE", "REQUEST_WRITEUNLOCKTABLE",
    "REQUEST_WRITEUNLOCKRECORD", "REQUEST_LOCKSEMAPHORE", "REQUEST_UNLOCKSEMAPHORE", "REQUEST_GETDATAHEADER",
    "REQUEST_TABLEEXISTS", "REQUEST_PROGRESSCALLBACK", "REQUEST_CREATETABLE", "REQUEST_RESTRUCTURETABLE",
    "REQUEST_REPAIRTABLE", "REQUEST_UPGRADETABLE", "REQUEST_EMPTYTABLE", "REQUEST_DELETETABLE",
    "REQUEST_RENAMETABLE", "REQUEST_OPTIMIZETABLE", "REQUEST_COPYTABLE", "REQUEST_ADDPRIMARYINDEX",
    "REQUEST_ADDSECONDARYINDEX", "REQUEST_DELETEINDEX", "REQUEST_DELETEALLINDEXES", "REQUEST_SUPPRESSAUTOINC",
    "REQUEST_OPENBLOB", "REQUEST_FREEBLOB", "REQUEST_FREEALLBLOBS", "REQUEST_GETBLOB", "REQUEST_PUTBLOB",
    "REQUEST_TRUNCATEBLOB", "REQUEST_GETBLOBSIZE", "REQUEST_ADDEXPRFILTER", "REQUEST_ADDCALLBACKFILTER",
    "REQUEST_DROPFILTER", "REQUEST_ACTIVATEFILTER", "REQUEST_DEACTIVATEFILTER",
    "REQUEST_GETFILTEROPTIMIZELEVEL", "REQUEST_CALLBACKRESPONSE", "REQUEST_CREATESTMT", "REQUEST_PREPARESTMT",
    "REQUEST_SETSTMTPARAMS", "REQUEST_EXECUTESTMT", "REQUEST_FREESTMT", "REQUEST_SAVERESULT",
    "REQUEST_CONNECTPARAMS", "REQUEST_BEGINBUFFERLOAD", "REQUEST_ENDBUFFERLOAD", "REQUEST_BEGINBUFFERSAVE",
    "REQUEST_ENDBUFFERSAVE", "REQUEST_GETUSERNAMES", "REQUEST_ADDUSER", "REQUEST_MODIFYUSER",
    "REQUEST_DELETEUSER", "REQUEST_GETUSER", "REQUEST_ADDDB", "REQUEST_MODIFYDB", "REQUEST_DELETEDB",
    "REQUEST_GETDB", "REQUEST_GETDBUSERNAMES", "REQUEST_ADDDBUSER", "REQUEST_MODIFYDBUSER",
    "REQUEST_DELETEDBUSER", "REQUEST_GETDBUSER", "REQUEST_MODIFYCONFIG", "REQUEST_GETCONFIG", "REQUEST_GETLOG",
    "REQUEST_STARTSERVER", "REQUEST_STOPSERVER", "REQUEST_GETUPTIME", "REQUEST_GETMEMORYUSAGE",
    "REQUEST_GETMAINPORT", "REQUEST_GETADMINPORT", "REQUEST_GETSESSIONS", "REQUEST_GETCONNECTEDSESSIONS",
    "REQUEST_GETSESSIONINFO", "REQUEST_DISCONNECTSESSION", "REQUEST_REMOVESESSION", "REQUEST_IMPORTTABLE",
    "REQUEST_EXPORTTABLE", "", "", "", "REQUEST_TEXTINDEXPARAMS", "REQUEST_BACKUPTABLE",
    "REQUEST_RESTORETABLE", "REQUEST_READRECORDBLOCK", "REQUEST_CANCELRECORD", "REQUEST_GETMAINADDRESS",
    "REQUEST_GETADMINADDRESS", "REQUEST_GETSERVERNAME", "REQUEST_SETTORECBUF", "REQUEST_READNEXTRECORDBLOCK",
    "REQUEST_READPRIORRECORDBLOCK", "REQUEST_READFIRSTRECORDBLOCK", "REQUEST_READLASTRECORDBLOCK",
    "REQUEST_READABSOLUTERECORDBLOCK", "REQUEST_READBOOKMARKRECORDBLOCK", "REQUEST_REFRESHRECORDBLOCK",
    "REQUEST_ADDRECORDBLOCK", "REQUEST_UPDATERECORDBLOCK", "REQUEST_DELETERECORDBLOCK"
};
// Names are found by position, so one added or dropped in the middle shifts all that follow. This
// catches a changed count, not a changed order.
static_assert(std::size(kRequestNames) == 139, "request codes 0 to 138");

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Raised for a malformed or misfitting parameter. Unlike RaiseConnectionLost it leaves the
// connection open, since the whole frame has already been received.
[[noreturn]] void RaiseBadParam() { RaiseEngineError(KAVORI_UNCOMPRESS); }

}  // namespace

// A code outside the table and a code without a name both give an empty string.
std::string GetRequestName(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kRequestNames))) return {};
    return kRequestNames[code];
}

// ---- Frames ----------------------------------------------------------------------------------------

TRemoteHeader TRemoteHeader::Load(const uint8_t* bytes) {
    // Fields lie at offsets 0, 4 and 6 without padding, little-endian, so they are loaded one by
    // one instead of copying the struct. Nothing is checked here; IsSound does that.
    TRemoteHeader header;
    header.TotalSize = LoadLE<int32_t>(bytes);
    header.Code = LoadLE<int16_t>(bytes + 4);
    header.PayloadSize = LoadLE<int32_t>(bytes + 6);
    return header;
}

void TRemoteHeader::Store(uint8_t* bytes) const {
    StoreLE<int32_t>(bytes, TotalSize);
    StoreLE<int16_t>(bytes + 4, Code);
    StoreLE<int32_t>(bytes + 6, PayloadSize);
}

// Must hold before TotalSize is used to size a buffer. The range test comes first, so the
// subtraction cannot overflow.
bool TRemoteHeader::IsSound() const {
    return TotalSize >= kRemoteHeaderSize && TotalSize <= kRemoteFrameLimit &&
           PayloadSize == TotalSize - kRemoteHeaderSize;
}

TRemoteBuffer::~TRemoteBuffer() { Resize(0); }

// Data may move, so pointers and spans into the buffer must not be kept across a call. Capacity
// may exceed the frame; the frame's end is told by Header.TotalSize.
void TRemoteBuffer::Resize(int32_t size) { GrowZeroedBuffer(size, kRemoteBufferBlock, Data, Capacity); }

// Exchanges the pointers, not the bytes, so ownership of the memory moves along with the header
// and position.
void TRemoteBuffer::Swap(TRemoteBuffer& other) {
    std::swap(Header, other.Header);
    std::swap(Position, other.Position);
    std::swap(Data, other.Data);
    std::swap(Capacity, other.Capacity);
}

// A parameter is a 4-byte length followed by that many bytes. With total 30 and position 20, 10
// bytes are left, so a length up to 6 is accepted and moves the position to at most 30. The
// position moves only after both checks, so a failure leaves it on the parameter. The span points
// into the frame and lives no longer than its bytes.
std::span<const uint8_t> TakeFrameParam(const uint8_t* frame, int32_t total, int32_t& position) {
    const int64_t left = static_cast<int64_t>(total) - position;
    if (frame == nullptr || position < 0 || left < 4) RaiseBadParam();
    const int32_t length = LoadLE<int32_t>(frame + position);
    // Compared with what is left rather than by adding to the position, which could overflow for a
    // length near INT32_MAX.
    if (length < 0 || length > left - 4) RaiseBadParam();
    std::span<const uint8_t> bytes(frame + position + 4, static_cast<size_t>(length));
    position += 4 + length;
    return bytes;
}

// A parameter longer than the capacity is refused, not cut, and the position goes back to it. A
// shorter one is accepted: the result tells how many bytes were written, and the rest of the
// destination is untouched.
int32_t ReadFrameParam(const uint8_t* frame, int32_t total, int32_t& position, void* destination,
                       int32_t capacity) {
    const int32_t start = position;
    const std::span<const uint8_t> bytes = TakeFrameParam(frame, total, position);
    // A negative capacity counts as 0; cast directly to size_t it would become huge and let any
    // length through.
    if (bytes.size() > static_cast<size_t>(std::max(capacity, 0))) {
        position = start;
        RaiseBadParam();
    }
    if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
    return static_cast<int32_t>(bytes.size());
}

// Stricter than ReadFrameParam: a shorter parameter is refused too, so a fixed-size value is never
// left partly filled.
void TFrameParams::Exact(void* destination, size_t size) const {
    const int32_t start = *Position;
    const std::span<const uint8_t> bytes = Next();
    if (bytes.size() != size) {
        *Position = start;
        RaiseBadParam();
    }
    if (size > 0) std::memcpy(destination, bytes.data(), size);
}

// ---- Socket ----------------------------------------------------------------------------------------

bool TRemoteSocket::Open(const std::string& host, const std::string& service) {
    // Besides dropping an earlier connection, this makes Fd negative, which the loop below takes
    // as "not connected yet".
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // An empty host is passed as null, which without AI_PASSIVE resolves to the loopback address.
    // Lookup failures come as a return value, so errno is set by hand for the caller to report.
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) {
        errno = EHOSTUNREACH;
        return false;
    }
    // Tries the addresses in the order the resolver gave them; the first that connects sets Fd and
    // ends the loop.
    for (addrinfo* ai = found; ai != nullptr && Fd < 0; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int result;
        do {
            result = connect(fd, ai->ai_addr, ai->ai_addrlen);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            // close may overwrite errno, and the reason worth reporting is that of connect.
            const int error = errno;
            ::close(fd);
            errno = error;
            continue;
        }
        // Requests are small and wait for an answer, so they must not be held back to be merged
        // with later data. A failure costs only delay, hence the ignored result.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Fd = fd;
    }
    // Kept across freeaddrinfo because OpenConnection reads errno after a false result.
    const int error = errno;
    freeaddrinfo(found);
    errno = error;
    return Fd >= 0;
}

// Takes ownership: the descriptor is closed by a later Close, Open or Adopt.
void TRemoteSocket::Adopt(int fd) {
    Close();
    Fd = fd;
}

void TRemoteSocket::Close() {
    if (Fd < 0) return;
    ::close(Fd);
    Fd = -1;
}

// send may take only part of the data, so it is repeated until all is written or it fails. A
// result below count means failure, with 0 for a closed socket.
int64_t TRemoteSocket::Write(const uint8_t* data, int64_t count) {
    int64_t written = 0;
    while (Fd >= 0 && written < count) {
        const size_t piece = static_cast<size_t>(std::min<int64_t>(count - written, kRemoteIoPiece));
        // MSG_NOSIGNAL turns a write to a connection closed by the peer into an error; otherwise
        // SIGPIPE would by default end the process.
        const ssize_t sent = ::send(Fd, data + written, piece, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        written += sent;
    }
    return written;
}

// Returns 1 when a read will not block, 0 when time ran out or a signal interrupted the wait, and
// -1 on failure. The caller simply waits again on 0.
int TRemoteSocket::WaitReadable(int milliseconds) {
    if (Fd < 0) return -1;
    pollfd entry{Fd, POLLIN, 0};
    const int result = ::poll(&entry, 1, milliseconds);
    if (result < 0) return errno == EINTR ? 0 : -1;
    if (result == 0) return 0;
    // A hang-up or error counts as readable, so that data still queued is read first and recv then
    // reports the end.
    return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : -1;
}

// Returns the bytes got, possibly fewer than asked, 0 when the peer closed and -1 on error.
int64_t TRemoteSocket::Read(uint8_t* data, int64_t count) {
    if (Fd < 0) return -1;
    const size_t piece = static_cast<size_t>(std::min<int64_t>(count, kRemoteIoPiece));
    while (true) {
        const ssize_t got = ::recv(Fd, data, piece, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// ---- Requests and replies ----------------------------------------------------------------------

void TDataSession::SetRequestCode(int16_t code) { RequestBuffer.Header.Code = code; }

int16_t TDataSession::GetRequestCode() const { return RequestBuffer.Header.Code; }

// Only reserves the header's place; EndRequest writes it once the payload size is known. The
// request code is left alone, so it may be set before or after this call.
void TDataSession::BeginRequest() {
    RequestBuffer.Resize(kRemoteHeaderSize);
    RequestBuffer.Position = kRemoteHeaderSize;
    RequestBuffer.Header.PayloadSize = 0;
    RequestBuffer.Header.TotalSize = kRemoteHeaderSize;
}

// Appends the length and then the bytes. After BeginRequest, a 4-byte value makes the payload 8
// and a 1-byte value after it makes it 13. A length of 0 is valid and adds just the prefix.
void TDataSession::AddRequestParam(const void* bytes, int32_t length) {
    assert(length >= 0 && (length == 0 || bytes != nullptr));
    assert(RequestBuffer.Position >= kRemoteHeaderSize);
    assert(static_cast<int64_t>(RequestBuffer.Position) + 4 + length <= kRemoteFrameLimit);
    // Done before the addresses below are computed, since growing may move Data.
    RequestBuffer.Resize(RequestBuffer.Position + 4 + length);
    StoreLE<int32_t>(RequestBuffer.Data + RequestBuffer.Position, length);
    if (length > 0) std::memcpy(RequestBuffer.Data + RequestBuffer.Position + 4, bytes, static_cast<size_t>(length));
    RequestBuffer.Position += 4 + length;
    RequestBuffer.Header.PayloadSize += 4 + length;
}

// Call once per BeginRequest: a second call would compress the already packed payload again. The
// handshake goes out plain while Connecting is set, because it is what tells the server whether
// compression is used.
void TDataSession::EndRequest() {
    TRemoteHeader& header = RequestBuffer.Header;
    if (!Uncompressed && !Connecting) {
        const std::vector<uint8_t> packed =
            CompressBuffer(RequestBuffer.Data + kRemoteHeaderSize, static_cast<size_t>(header.PayloadSize));
        header.PayloadSize = static_cast<int32_t>(packed.size());
        // Packed data can be longer than a short plain payload, so room is made before copying.
        RequestBuffer.Resize(kRemoteHeaderSize + header.PayloadSize);
        std::memcpy(RequestBuffer.Data + kRemoteHeaderSize, packed.data(), packed.size());
    }
    header.TotalSize = header.PayloadSize + kRemoteHeaderSize;
    header.Store(RequestBuffer.Data);
}

void TDataSession::RaiseConnectionLost() {
    // Read first, because closing the socket in Disconnect may change errno.
    SetLastSocketError(errno);
    Disconnect();
    RaiseEngineError(KAVORI_REMOTECOMMLOST, GetServerName());
}

// Needs a frame finished by EndRequest. The frame is not altered, so the same request can be sent
// again after a reconnection.
void TDataSession::SendRequest() {
    const auto start = std::chrono::steady_clock::now();
    const int32_t total = RequestBuffer.Header.TotalSize;
    assert(total >= kRemoteHeaderSize && RequestBuffer.Capacity >= total);
    const int64_t written = Connected ? Socket.Write(RequestBuffer.Data, total) : 0;
    // Covers a missing connection too, where nothing was written. After a partial write the stream
    // cannot be continued with another frame, so the connection is dropped.
    if (written != total) RaiseConnectionLost();
    if (RemoteTrace) {
        DoTrace("Send request - Code: " + GetRequestName(RequestBuffer.Header.Code) + " Size: " + std::to_string(total) +
                " Total Time: " + std::to_string(MillisecondsSince(start)) + " msecs");
    }
}

void TDataSession::ReceiveReply() {
    const auto start = std::chrono::steady_clock::now();
    // The timeout in seconds becomes milliseconds, kept within what poll takes: 0 gives 1, which
    // avoids spinning without a wait, and 3000000 gives INT32_MAX instead of overflowing.
    const int round = StreamWaitMilliseconds > 0 ? StreamWaitMilliseconds
                                                 : static_cast<int>(std::clamp<int64_t>(
                                                       static_cast<int64_t>(StreamTimeout) * 1000, 1, INT32_MAX));
    // Waits in rounds while connected, then reads; false when the connection failed or closed.
    auto readExactly = [&](uint8_t* into, int32_t count) {
        int32_t got = 0;
        while (got < count) {
            int ready = 0;
            // A round that runs out only starts the next one: a slow reply is awaited for as long
            // as the session stays connected.
            while (Connected && (ready = Socket.WaitReadable(round)) == 0) {
            }
            if (!Connected || ready < 0) return false;
            const int64_t n = Socket.Read(into + got, count - got);
            if (n <= 0) return false;
            got += static_cast<int32_t>(n);
        }
        return true;
    };

    uint8_t head[kRemoteHeaderSize];
    if (!readExactly(head, kRemoteHeaderSize)) RaiseConnectionLost();
    TRemoteHeader header = TRemoteHeader::Load(head);
    // Checked before the sizes are used. An unsound header means the frame boundaries are lost, so
    // the connection cannot be used further.
    if (!header.IsSound()) RaiseConnectionLost();
    ReplyBuffer.Resize(header.TotalSize);
    std::memcpy(ReplyBuffer.Data, head, kRemoteHeaderSize);
    if (!readExactly(ReplyBuffer.Data + kRemoteHeaderSize, header.PayloadSize)) RaiseConnectionLost();

    ReplyBuffer.Header = header;
    ReplyBuffer.Position = kRemoteHeaderSize;
    // Must mirror the condition in EndRequest, as both directions use the same setting.
    if (!Uncompressed && !Connecting && header.PayloadSize > 0) {
        std::vector<uint8_t> plain;
        try {
            plain = DecompressBuffer(ReplyBuffer.Data + kRemoteHeaderSize, static_cast<size_t>(header.PayloadSize),
                                     static_cast<size_t>(kRemoteFrameLimit - kRemoteHeaderSize));
        } catch (const EKAVORIEngineError&) {
            // A payload that does not unpack is treated like a broken connection, so
            // ExecuteRequest tries again on a new one.
            RaiseConnectionLost();
        }
        header.PayloadSize = static_cast<int32_t>(plain.size());
        header.TotalSize = header.PayloadSize + kRemoteHeaderSize;
        ReplyBuffer.Resize(header.TotalSize);
        if (!plain.empty()) std::memcpy(ReplyBuffer.Data + kRemoteHeaderSize, plain.data(), plain.size());
        // From here the header describes the plain payload; the parameter readers take their end
        // from TotalSize.
        header.Store(ReplyBuffer.Data);
        ReplyBuffer.Header = header;
    }
    if (RemoteTrace) {
        DoTrace("Receive reply - Code: " + GetEngineErrorName(static_cast<uint16_t>(header.Code)) +
                " Size: " + std::to_string(header.TotalSize) + " Total Time: " +
                std::to_string(MillisecondsSince(start)) + " msecs");
    }
}

// The exchange may run twice, so it must not depend on state that its first run used up, and the
// server may see the request twice when only the reply was lost.
void TDataSession::ExecuteWithReconnect(const std::function<void()>& exchange) {
    try {
        exchange();
        return;
    } catch (const EKAVORIEngineError&) {
        // Once more on a fresh connection; a failure of either goes through.
    }
    // Opens a connection only if the failure closed the old one; otherwise it returns at once.
    Reconnect();
    exchange();
}

void TDataSession::ExecuteRequest() {
    // Sending and receiving form one exchange: a reply lost halfway can be had again only by
    // sending the request anew.
    ExecuteWithReconnect([this] {
        SendRequest();
        ReceiveReply();
    });
}

namespace {

// Puts a kept request buffer back when the exchange that borrowed the buffer ends.
struct TRequestKeeper {
    TRemoteBuffer& Live;
    TRemoteBuffer Kept;

    // Leaves the live buffer empty for the borrower and holds the original frame without copying
    // it. The live buffer must outlive the keeper.
    explicit TRequestKeeper(TRemoteBuffer& live) : Live(live) { Kept.Swap(Live); }
    // Runs on exceptions as well; the borrower's frame ends up in Kept and is released with it.
    ~TRequestKeeper() { Kept.Swap(Live); }
    // A copy would swap a second time and undo the restoration.
    TRequestKeeper(const TRequestKeeper&) = delete;
    TRequestKeeper& operator=(const TRequestKeeper&) = delete;
};

}  // namespace

// Sent while another request is still under way, so that request is set aside and restored. Each
// flag is a parameter of its own, 5 bytes with its length, and no reply is awaited here.
void TDataSession::SendCallbackResponse(std::span<const uint8_t> answer) {
    TRequestKeeper keeper(RequestBuffer);
    SetRequestCode(REQUEST_CALLBACKRESPONSE);
    BeginRequest();
    for (const uint8_t flag : answer) AddRequestValue<uint8_t>(flag);
    EndRequest();
    SendRequest();
}

int16_t TDataSession::GetReplyCode() const { return ReplyBuffer.Header.Code; }

// The span points into ReplyBuffer and is good only until the next reply is received.
std::span<const uint8_t> TDataSession::NextReplyParam() {
    return TakeFrameParam(ReplyBuffer.Data, ReplyBuffer.Header.TotalSize, ReplyBuffer.Position);
}

int32_t TDataSession::ReadReplyParam(void* destination, int32_t capacity) {
    return ReadFrameParam(ReplyBuffer.Data, ReplyBuffer.Header.TotalSize, ReplyBuffer.Position, destination, capacity);
}

void TDataSession::ReadReplyExact(void* destination, size_t size) { ReplyParams().Exact(destination, size); }

TFrameParams TDataSession::ReplyParams() {
    // Carries a pointer to the session's own position, so reading through it and through
    // NextReplyParam advances the same reader.
    return {ReplyBuffer.Data, ReplyBuffer.Header.TotalSize, &ReplyBuffer.Position};
}

// On code 0 the position is untouched and the caller reads its results next. An error reply
// carries six texts, taken in order and each cut to kRemoteTextLimit.
void TDataSession::CheckReplyError() {
    const int16_t code = GetReplyCode();
    if (code == 0) return;
    std::string items[6];
    for (std::string& item : items) {
        const std::span<const uint8_t> bytes = NextReplyParam();
        item.assign(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kRemoteTextLimit));
    }
    // Codes above 32767 arrive as negative numbers; the cast restores them, -1 becoming 65535.
    RaiseEngineError(static_cast<uint16_t>(code), GetServerName(), items[0], items[1], items[2], items[3], items[4],
                     items[5]);
}

// ---- Connection ------------------------------------------------------------------------------------

std::string TDataSession::GetServerName() const { return RemoteHost.empty() ? RemoteAddress : RemoteHost; }

void TDataSession::EnsureConnected() {
    // Goes through Reconnect, so the kept SessionId is presented instead of a new session being
    // asked for.
    if (!Connected) Reconnect();
}

void TDataSession::Connect() { OpenConnection(false); }

void TDataSession::Reconnect() { OpenConnection(true); }

void TDataSession::OpenConnection(bool reconnect) {
    if (Connected) return;
    const auto start = std::chrono::steady_clock::now();
    // A new connection forgets the old session; a reconnection needs the number for SendReconnect.
    if (!reconnect) SessionId = 0;
    const std::string host = RemoteHost.empty() ? RemoteAddress : RemoteHost;
    const std::string service = RemoteService.empty() ? std::to_string(RemotePort) : RemoteService;
    if (!Socket.Open(host, service)) {
        SetLastSocketError(errno);
        Disconnect();
        RaiseEngineError(KAVORI_REMOTECONNECT, GetServerName());
    }
    // Set before the handshake, since SendRequest and ReceiveReply fail on a session that is not
    // connected.
    Connected = true;
    if (RemoteTrace) {
        std::string line = reconnect ? "Re-connection to " : "Connection to ";
        line += RemoteService.empty() ? "port " + std::to_string(RemotePort) : "service " + RemoteService;
        line += " at host " + host + " completed in " + std::to_string(MillisecondsSince(start)) + " msecs";
        DoTrace(line);
    }
    Connecting = true;
    try {
        if (reconnect) {
            SendReconnect();
        } else {
            SendConnectParams();
        }
    } catch (...) {
        Connecting = false;
        Disconnect();
        // Replaces whatever the handshake raised, including a refusal code from the server, so
        // callers see one error for a failed connection.
        RaiseEngineError(KAVORI_REMOTECONNECT, GetServerName());
    }
    Connecting = false;
}

void TDataSession::SendConnectParams() {
    SetRequestCode(REQUEST_CONNECTPARAMS);
    BeginRequest();
    AddRequestValue<int64_t>(kClientVersion);
    AddRequestValue<uint8_t>(Uncompressed ? 1 : 0);
    // The process number tells apart several clients on one machine: "host" with process 1234
    // gives "host1234".
    std::string computer = GetComputerNameStr() + std::to_string(getpid());
    if (computer.size() > kRemoteTextLimit) computer.resize(kRemoteTextLimit);
    AddRequestText(computer);
    EndRequest();
    SendRequest();
    ReceiveReply();
    if (GetReplyCode() != 0) {
        Disconnect();
        RaiseEngineError(static_cast<uint16_t>(GetReplyCode()), GetServerName());
    }
    SessionId = ReadReplyValue<int32_t>();
    // A further parameter needs at least its 4-byte length. A reply that ends after the session
    // number is taken as coming from the oldest server version.
    if (ReplyBuffer.Header.TotalSize - ReplyBuffer.Position >= 4) {
        ServerVersion = ReadReplyValue<int64_t>();
    } else {
        ServerVersion = kOldestServerVersion;
    }
}

void TDataSession::SendReconnect() {
    // The request being retried stays as it is; the caller sends it again.
    TRequestKeeper keeper(RequestBuffer);
    // Only the request is set aside: ReplyBuffer is overwritten by the answer to this exchange.
    SetRequestCode(REQUEST_RECONNECT);
    BeginRequest();
    AddRequestValue<int64_t>(kClientVersion);
    AddRequestValue<int32_t>(SessionId);
    AddRequestValue<uint8_t>(Uncompressed ? 1 : 0);
    EndRequest();
    SendRequest();
    ReceiveReply();
    if (GetReplyCode() != 0) {
        Disconnect();
        RaiseEngineError(static_cast<uint16_t>(GetReplyCode()), GetServerName());
    }
}

// SessionId and LoggedIn stay as they are, so a later Reconnect can still name the session.
// Calling it twice does no harm.
void TDataSession::Disconnect() {
    Socket.Close();
    Connected = false;
}

// Takes over a descriptor that is already connected; no handshake is made and SessionId is not
// touched.
void TDataSession::AttachRemoteSocket(int fd) {
    Disconnect();
    Socket.Adopt(fd);
    Connected = true;
}

// The callback is asked only when the user or the password is empty. A false result makes Login
// give up.
bool TDataSession::GetLoginParams() {
    if (!RemoteUser.empty() && !RemotePassword.empty()) return true;
    if (!LoginCallback.Assigned()) {
        Disconnect();
        RaiseEngineError(KAVORI_REMOTEINVLOGIN, GetServerName(), RemoteUser);
    }
    return LoginCallback.Func(LoginCallback.Owner, RemoteUser, RemotePassword);
}

// Only an invalid login is tried again, up to three refusals in all; other errors disconnect at
// once. If stored credentials are refused first, the callback gets two more tries.
bool TDataSession::Login() {
    for (int attempts = 0;;) {
        if (!GetLoginParams()) {
            Disconnect();
            return false;
        }
        SetRequestCode(REQUEST_LOGIN);
        BeginRequest();
        AddRequestText(RemoteUser);
        AddRequestText(RemotePassword);
        EndRequest();
        SendRequest();
        ReceiveReply();
        const int16_t code = GetReplyCode();
        if (code == 0) {
            LoggedIn = true;
            return true;
        }
        if (code != KAVORI_REMOTEINVLOGIN) {
            Disconnect();
            RaiseEngineError(static_cast<uint16_t>(code), GetServerName(), RemoteUser);
        }
        // Without clearing them, GetLoginParams would offer the same refused credentials again.
        RemoteUser.clear();
        RemotePassword.clear();
        if (++attempts == 3) {
            Disconnect();
            RaiseEngineError(KAVORI_REMOTEINVLOGIN, GetServerName(), RemoteUser);
        }
    }
}

// No reply is read. If sending fails, the frame built above survives Reconnect and is sent once
// more on the new connection.
void TDataSession::Logout() {
    if (!Connected) return;
    SetRequestCode(REQUEST_LOGOUT);
    BeginRequest();
    EndRequest();
    try {
        SendRequest();
    } catch (const EKAVORIEngineError&) {
        Reconnect();
        SendRequest();
    }
    LoggedIn = false;
    Disconnect();
}

void TDataSession::SendSessionParams() {
    SetRequestCode(REQUEST_SESSIONPARAMS);
    BeginRequest();
    AddRequestValue<uint8_t>(ForceBufferFlush ? 1 : 0);
    AddRequestValue<uint8_t>(StrictChangeDetection ? 1 : 0);
    AddRequestValue<uint8_t>(LockRetryCount);
    AddRequestValue<uint16_t>(LockWaitTime);
    // Parameters are told apart by position alone, so an older server would take this one for the
    // next. ServerVersion comes from the connection reply and must be known by now.
    if (ServerVersion >= kLockProtocolServerVersion) AddRequestValue<uint8_t>(LockProtocol);
    AddRequestValue<uint16_t>(ProgressSteps);
    EndRequest();
    ExecuteRequest();
    CheckReplyError();
}

// The callback can run right after a reply arrives and before it is read, so it must not start a
// request on the same session, which would overwrite that reply.
void TDataSession::DoTrace(const std::string& message) {
    if (!TraceCallback.Assigned()) return;
    try {
        TraceCallback.Func(TraceCallback.Owner, message);
    } catch (...) {
        // A trace never changes what the session does.
    }
}

}  // namespace kavori
