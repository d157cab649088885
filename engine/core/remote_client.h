// The remote client's wire pieces: request codes and their names, the 10-byte frame header, the
// growing frame buffer, the parameter reader shared by replies and record blocks, and the
// blocking TCP socket a remote session talks through.
//
// Every request and every reply travels as one frame (little-endian):
//   int32 total size (10 + payload size), int16 code, int32 payload size, payload.
// The payload is a sequence of parameters, each an int32 length and that many bytes; when the
// session runs compressed it travels as one zlib stream. A frame read from the network is
// checked before anything is allocated for it: 10 <= total <= kRemoteFrameLimit and payload
// size = total - 10, and an inflated payload stays within the same limit.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavori {

// Request codes the client sends itself (the cursor parts add their own).
enum TRequestCode : int16_t {
    REQUEST_RECONNECT = 0,
    REQUEST_LOGIN = 1,
    REQUEST_LOGOUT = 2,
    REQUEST_SESSIONPARAMS = 3,
    REQUEST_OPENDATADIR = 5,
    REQUEST_CLOSEDATADIR = 6,
    REQUEST_ADDPASSWORD = 7,
    REQUEST_DELPASSWORD = 8,
    REQUEST_DELALLPASSWORDS = 9,
    REQUEST_STARTTXN = 11,
    REQUEST_COMMITTXN = 12,
    REQUEST_ROLLBACKTXN = 13,
    REQUEST_TABLEEXISTS = 46,
    REQUEST_CALLBACKRESPONSE = 75,
    REQUEST_CONNECTPARAMS = 82,
};

// Request codes of the table and cursor operations.
enum TCursorRequestCode : int16_t {
    REQUEST_CREATECURSOR = 14,
    REQUEST_OPENCURSOR = 15,
    REQUEST_CLOSECURSOR = 16,
    REQUEST_CLONECURSOR = 17,
    REQUEST_FREECURSOR = 18,
    REQUEST_SETINDEXNAME = 19,
    REQUEST_SETTOBEGIN = 20,
    REQUEST_SETTOEND = 21,
    REQUEST_SETTORECNO = 22,
    REQUEST_SETTOCURSOR = 23,
    REQUEST_GETCURRECORD = 24,
    REQUEST_CLONECURRECORD = 25,
    REQUEST_GETNEXTRECORD = 26,
    REQUEST_GETPRIORRECORD = 27,
    REQUEST_APPENDRECORD = 28,
    REQUEST_MODIFYRECORD = 29,
    REQUEST_DELETERECORD = 30,
    REQUEST_FLUSHBUFFERS = 31,
    REQUEST_REFRESH = 33,
    REQUEST_SETTOBOOKMARK = 34,
    REQUEST_FIND = 35,
    REQUEST_SETRANGE = 36,
    REQUEST_RESETRANGE = 37,
    REQUEST_WRITEUNLOCKRECORD = 42,
    REQUEST_GETDATAHEADER = 45,
    REQUEST_CREATETABLE = 48,
    REQUEST_RESTRUCTURETABLE = 49,
    REQUEST_EMPTYTABLE = 52,
    REQUEST_DELETETABLE = 53,
    REQUEST_RENAMETABLE = 54,
    REQUEST_ADDSECONDARYINDEX = 58,
    REQUEST_DELETEINDEX = 59,
    REQUEST_SUPPRESSAUTOINC = 61,
    REQUEST_OPENBLOB = 62,
    REQUEST_FREEBLOB = 63,
    REQUEST_FREEALLBLOBS = 64,
    REQUEST_GETBLOB = 65,
    REQUEST_PUTBLOB = 66,
    REQUEST_TRUNCATEBLOB = 67,
    REQUEST_GETBLOBSIZE = 68,
    REQUEST_ADDEXPRFILTER = 69,
    REQUEST_ADDCALLBACKFILTER = 70,
    REQUEST_DROPFILTER = 71,
    REQUEST_ACTIVATEFILTER = 72,
    REQUEST_DEACTIVATEFILTER = 73,
    REQUEST_TEXTINDEXPARAMS = 120,
    REQUEST_READRECORDBLOCK = 123,
    REQUEST_CANCELRECORD = 124,
};

// Server versions from which the request and reply forms change.
// The argument-list form of filter trees, and the full-text index in table definitions.
inline constexpr int64_t kTextIndexServerVersion = 30400;
inline constexpr int64_t kOpenCountHeadersServerVersion = 30500;
inline constexpr int64_t kCountedOpensHeadersServerVersion = 30600;
inline constexpr int64_t kReadOnlyFlagServerVersion = 30800;
inline constexpr int64_t kCancelRecordServerVersion = 30900;
inline constexpr int64_t kBlobDataServerVersion = 31100;

// The request's name for traces; empty for 117 to 119 and for codes outside 0 to 138.
std::string GetRequestName(int code);

inline constexpr int32_t kRemoteHeaderSize = 10;
// Largest frame accepted from the server, and largest inflated payload.
inline constexpr int32_t kRemoteFrameLimit = 64 * 1024 * 1024;
// Request, reply and record-block buffers grow in steps of this many bytes.
inline constexpr int32_t kRemoteBufferBlock = 32768;
// Most bytes moved by one socket call.
inline constexpr int32_t kRemoteIoPiece = 65536;
// Engine versions are numbers x 10000.
inline constexpr int64_t kClientVersion = 32400;
// Taken for a server whose connect reply carries no version.
inline constexpr int64_t kOldestServerVersion = 30300;
// First server versions that know the lock protocol in the session parameters.
inline constexpr int64_t kLockProtocolServerVersion = 30400;
// Context texts of an error reply, and the computer name sent at connect, are cut to this.
inline constexpr size_t kRemoteTextLimit = 255;

struct TRemoteHeader {
    int32_t TotalSize = 0;
    int16_t Code = 0;
    int32_t PayloadSize = 0;

    static TRemoteHeader Load(const uint8_t* bytes);
    void Store(uint8_t* bytes) const;
    // 10 <= total <= kRemoteFrameLimit and payload = total - 10.
    bool IsSound() const;
};

// A frame buffer with its header copy and a position (write position of a request, read position
// of a reply or record block). Zero-filled growth in kRemoteBufferBlock steps; freed with the
// owner.
struct TRemoteBuffer {
    TRemoteBuffer() = default;
    ~TRemoteBuffer();
    TRemoteBuffer(const TRemoteBuffer&) = delete;
    TRemoteBuffer& operator=(const TRemoteBuffer&) = delete;

    // Grows to hold at least `size` bytes; 0 frees the buffer.
    void Resize(int32_t size);
    void Swap(TRemoteBuffer& other);

    TRemoteHeader Header;
    int32_t Position = 0;
    uint8_t* Data = nullptr;
    int32_t Capacity = 0;
};

// The next parameter of a frame whose first `total` bytes are valid, read at `position`, which
// moves past it. Raises 15002 (empty context) when the int32 length or its bytes do not fit
// before `total`, or the length is negative; the position is then left as it was.
std::span<const uint8_t> TakeFrameParam(const uint8_t* frame, int32_t total, int32_t& position);
// As TakeFrameParam, copying the bytes to `destination`; 15002 as well when they are more than
// `capacity`. Returns the length.
int32_t ReadFrameParam(const uint8_t* frame, int32_t total, int32_t& position, void* destination,
                       int32_t capacity);

// The parameters of a frame read one after the other (a reply held by the session, or a record
// block held by a cursor). Every read raises 15002 when the parameter does not fit in the frame
// or in what it is read into; the position is then left as it was.
struct TFrameParams {
    const uint8_t* Frame = nullptr;
    int32_t Total = 0;
    int32_t* Position = nullptr;

    std::span<const uint8_t> Next() const { return TakeFrameParam(Frame, Total, *Position); }
    // A parameter of exactly `size` bytes.
    void Exact(void* destination, size_t size) const;
    template <typename T>
    T Value() const {
        T value{};
        Exact(&value, sizeof value);
        return value;
    }
    // At most `capacity` bytes; the length.
    int32_t Into(void* destination, int32_t capacity) const {
        return ReadFrameParam(Frame, Total, *Position, destination, capacity);
    }
    int32_t Remaining() const { return Total - *Position; }
};

// A blocking TCP client socket. Every failure is reported as false or a negative count and leaves
// errno set; the socket's owner decides what it means.
class TRemoteSocket {
public:
    TRemoteSocket() = default;
    ~TRemoteSocket() { Close(); }
    TRemoteSocket(const TRemoteSocket&) = delete;
    TRemoteSocket& operator=(const TRemoteSocket&) = delete;

    // Connects to `host` (a name or an address) at `service` (a service name or a port number),
    // trying each address the resolver gives; TCP_NODELAY is set. False when none answers.
    bool Open(const std::string& host, const std::string& service);
    // Takes `fd`, a connected stream socket.
    void Adopt(int fd);
    void Close();
    bool IsOpen() const { return Fd >= 0; }

    // Writes all `count` bytes in pieces of at most kRemoteIoPiece; the bytes written.
    int64_t Write(const uint8_t* data, int64_t count);
    // Waits up to `milliseconds` for data: 1 readable (or closed by the peer, which the next
    // read shows), 0 nothing yet, -1 failure.
    int WaitReadable(int milliseconds);
    // Reads at most `count` bytes (at most kRemoteIoPiece): the bytes read, 0 when the peer
    // closed the connection, -1 on failure.
    int64_t Read(uint8_t* data, int64_t count);

private:
    int Fd = -1;
};

}  // namespace kavori
