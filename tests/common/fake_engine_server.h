// A database server stand-in for the remote client's tests.
//
// It listens on 127.0.0.1 at a port the system picks and serves one connection at a time on one
// thread, following a script: each step expects the next request's code, may check the request,
// and then writes replies (server callbacks and a final reply), raw bytes, or nothing, and may
// close the connection. A closed connection is followed by the next one the client opens, so a
// script goes on across re-connections. Every request is recorded.
//
// Frames are the client's wire format: int32 total size (10 + payload), int16 code, int32
// payload size, then the payload, a run of (int32 length, bytes) parameters; in compressed mode
// the payload of every request and reply but CONNECTPARAMS (82) and RECONNECT (0) is one zlib
// stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavori::testing {

using TFakeParam = std::vector<uint8_t>;
using TFakeParams = std::vector<TFakeParam>;

// Parameter bytes: a number's little-endian bytes, a text's bytes.
template <typename T>
TFakeParam ParamValue(T value) {
    TFakeParam bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
inline TFakeParam ParamText(std::string_view text) { return TFakeParam(text.begin(), text.end()); }

// The payload of `params` (not compressed).
std::vector<uint8_t> EncodePayload(const TFakeParams& params);
// A whole frame; `compress` deflates the payload.
std::vector<uint8_t> EncodeFrame(int16_t code, const TFakeParams& params, bool compress);

// ---- Canned replies of the table and cursor requests ----

// A table's counters: record count, last auto-increment value, last update, index record count.
struct TFakeCounters {
    int32_t RecordCount = 0;
    int32_t LastAutoInc = 0;
    double LastUpdate = 0;
    int32_t IndexRecordCount = 0;
};
TFakeParams CounterParams(const TFakeCounters& counters);

// A cursor position: key number, record number, record count, the table's counters, the position
// key, the beginning and end flags.
struct TFakePosition {
    int32_t KeyNo = 0;
    int32_t RecordNo = 0;
    int32_t RecordCount = 0;
    TFakeCounters Counters;
    TFakeParam Key;
    bool AtBeginning = false;
    bool AtEnd = false;
};
TFakeParams PositionParams(const TFakePosition& position);

// A table's headers as an open reply carries them: the read-only flag (only with
// `withReadOnlyFlag`), the read-only attribute, the data header, one descriptor per field, the
// index header and the BLOB header.
struct TFakeTableImages {
    TFakeParam DataHeader;
    std::vector<TFakeParam> FieldDescs;
    TFakeParam IndexHeader;
    TFakeParam BlobHeader;
};
TFakeParams TableInfoParams(const TFakeTableImages& images, bool withReadOnlyFlag, bool readOnly = false,
                            bool attribute = false);

// What an open reply ends with: the selected index, language and sort ids, field count and record
// size.
TFakeParams OpenTailParams(uint8_t indexNo, uint16_t languageId, uint16_t sortId, uint16_t fieldCount,
                           uint16_t recordSize);

// The lists one after the other.
TFakeParams Joined(std::initializer_list<TFakeParams> lists);

// One request as the server read it.
struct TFakeRequest {
    int16_t Code = 0;
    // The bytes as they came over the wire.
    std::vector<uint8_t> Frame;
    // The parameters of the (inflated) payload.
    TFakeParams Params;
    // 1 for the first connection the server accepted, 2 for the next...
    int Connection = 0;
};

class FakeEngineServer {
public:
    // One step of the script. Build it with the chained setters after FakeEngineServer::Expect.
    class Step {
    public:
        // Checks the request (GoogleTest assertions work here; they run on the server's thread).
        Step& Check(std::function<void(const TFakeRequest&)> check);
        // A final reply.
        Step& Reply(int16_t code, TFakeParams params = {});
        // A server callback (result 11284) whose first parameter is the one-byte sub-code.
        Step& Callback(uint8_t subCode, TFakeParams more = {});
        // Any frame, for callbacks with another sub-code form.
        Step& Frame(int16_t code, TFakeParams params);
        // Bytes written as they are (bad frames).
        Step& Raw(std::vector<uint8_t> bytes);
        // Waits this long before writing.
        Step& Delay(std::chrono::milliseconds delay);
        // Closes the connection after the writes.
        Step& Drop();

    private:
        friend class FakeEngineServer;
        struct Write {
            bool IsRaw = false;
            std::vector<uint8_t> Bytes;
            int16_t Code = 0;
            TFakeParams Params;
        };
        int16_t ExpectedCode = 0;
        std::function<void(const TFakeRequest&)> Checker;
        std::vector<Write> Writes;
        std::chrono::milliseconds Wait{0};
        bool DropAfter = false;
    };

    // `compressed`: payloads travel deflated as in the client's compressed mode.
    explicit FakeEngineServer(bool compressed = false);
    // Stops the thread.
    ~FakeEngineServer();
    FakeEngineServer(const FakeEngineServer&) = delete;
    FakeEngineServer& operator=(const FakeEngineServer&) = delete;

    int32_t Port() const { return ListenPort; }
    // Appends a step expecting a request with `code`; add every step before Start.
    Step& Expect(int16_t code);
    // The usual handshake step: CONNECTPARAMS answered with the session id and, when not 0, the
    // server version.
    Step& ExpectConnect(int32_t sessionId, int64_t serverVersion = 0);
    void Start();
    // Waits (at most `limit`) until every step has run; true when they have.
    bool WaitFinished(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
    // Ends the thread; the destructor does it too.
    void Stop();

    std::vector<TFakeRequest> Requests() const;
    // Requests that did not match the script, and frames that could not be read.
    std::vector<std::string> Problems() const;

private:
    enum class TRead { Frame, Closed, Stopped };
    void Run();
    TRead ReadFrame(int fd, TFakeRequest& request);
    // Waits until `fd` is readable or the server stops.
    bool WaitReadable(int fd);
    bool ReadExactly(int fd, uint8_t* into, size_t count, bool& stopped);
    void WriteAll(int fd, const std::vector<uint8_t>& bytes);
    void AddProblem(std::string problem);

    const bool Compressed;
    int ListenFd = -1;
    int32_t ListenPort = 0;
    // A deque, so that the Step references handed out stay valid.
    std::deque<Step> Script;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    mutable std::mutex Lock;
    std::condition_variable Progress;
    size_t StepsRun = 0;
    std::vector<TFakeRequest> Recorded;
    std::vector<std::string> Mismatches;
};

}  // namespace kavori::testing
