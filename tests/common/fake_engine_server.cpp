/*
 * Runs a scripted server on one background thread: requests come in as frames, each uses up the
 * next step of the script, and that step's writes go back over the same socket. Builders for
 * parameter lists come first, then the frame encoder that Run uses for its replies, then the step
 * setters and the server. A test adds its steps, calls Start, drives the client, and then looks at
 * the requests and problems gathered. The script is read without the lock, so it must be complete
 * before Start; the recorded requests, the problems and the count of steps run are shared under
 * Lock.
 */
#include "tests/common/fake_engine_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <stdexcept>

#include "engine/storage/byte_order.h"
#include "engine/storage/utilities.h"

namespace kavori::testing {

TFakeParams CounterParams(const TFakeCounters& counters) {
    return {ParamValue(counters.RecordCount), ParamValue(counters.LastAutoInc), ParamValue(counters.LastUpdate),
            ParamValue(counters.IndexRecordCount)};
}

// Ten parameters in wire order: three numbers, the four counters, the key, then two one-byte
// flags. An empty key still takes its place as a parameter of length 0.
TFakeParams PositionParams(const TFakePosition& position) {
    return Joined({{ParamValue(position.KeyNo), ParamValue(position.RecordNo), ParamValue(position.RecordCount)},
                   CounterParams(position.Counters),
                   {position.Key, ParamValue<uint8_t>(position.AtBeginning ? 1 : 0),
                    ParamValue<uint8_t>(position.AtEnd ? 1 : 0)}});
}

// The value of readOnly counts only when withReadOnlyFlag is set. With the flag and two field
// descriptors the list has seven parameters: two flags, the data header, two descriptors, the
// index header and the BLOB header.
TFakeParams TableInfoParams(const TFakeTableImages& images, bool withReadOnlyFlag, bool readOnly, bool attribute) {
    TFakeParams params;
    if (withReadOnlyFlag) params.push_back(ParamValue<uint8_t>(readOnly ? 1 : 0));
    params.push_back(ParamValue<uint8_t>(attribute ? 1 : 0));
    params.push_back(images.DataHeader);
    params.insert(params.end(), images.FieldDescs.begin(), images.FieldDescs.end());
    params.push_back(images.IndexHeader);
    params.push_back(images.BlobHeader);
    return params;
}

TFakeParams OpenTailParams(uint8_t indexNo, uint16_t languageId, uint16_t sortId, uint16_t fieldCount,
                           uint16_t recordSize) {
    return {ParamValue(indexNo), ParamValue(languageId), ParamValue(sortId), ParamValue(fieldCount),
            ParamValue(recordSize)};
}

TFakeParams Joined(std::initializer_list<TFakeParams> lists) {
    TFakeParams joined;
    for (const TFakeParams& list : lists) joined.insert(joined.end(), list.begin(), list.end());
    return joined;
}
namespace {

constexpr size_t kHeaderSize = 10;
// Largest request the server reads.
constexpr int32_t kLargestFrame = 64 * 1024 * 1024;
// How often a waiting server looks whether it should stop.
constexpr int kPollMilliseconds = 10;
constexpr int16_t kConnectParams = 82;
constexpr int16_t kReconnect = 0;
constexpr int16_t kCallbackResult = 11284;

// The handshake requests and their replies never travel compressed.
bool TravelsPlain(int16_t requestCode) { return requestCode == kConnectParams || requestCode == kReconnect; }

}  // namespace

// Each parameter is preceded by its length as four bytes, so a single one-byte parameter of value
// 7 becomes 1 0 0 0 7, and an empty one just four zero bytes.
std::vector<uint8_t> EncodePayload(const TFakeParams& params) {
    std::vector<uint8_t> payload;
    for (const TFakeParam& param : params) {
        const TFakeParam length = ParamValue<int32_t>(static_cast<int32_t>(param.size()));
        payload.insert(payload.end(), length.begin(), length.end());
        payload.insert(payload.end(), param.begin(), param.end());
    }
    return payload;
}

// Both sizes are taken after compression, since they describe the bytes on the wire. One int32
// parameter sent plain gives a payload of 4 + 4 = 8 and a total of 18.
std::vector<uint8_t> EncodeFrame(int16_t code, const TFakeParams& params, bool compress) {
    std::vector<uint8_t> payload = EncodePayload(params);
    if (compress) payload = CompressBuffer(payload.data(), payload.size());
    std::vector<uint8_t> frame(kHeaderSize + payload.size());
    StoreLE<int32_t>(frame.data(), static_cast<int32_t>(frame.size()));
    StoreLE<int16_t>(frame.data() + 4, code);
    StoreLE<int32_t>(frame.data() + 6, static_cast<int32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + kHeaderSize);
    return frame;
}

// ---- Steps ---------------------------------------------------------------------------------------

FakeEngineServer::Step& FakeEngineServer::Step::Check(std::function<void(const TFakeRequest&)> check) {
    Checker = std::move(check);
    return *this;
}

FakeEngineServer::Step& FakeEngineServer::Step::Reply(int16_t code, TFakeParams params) {
    return Frame(code, std::move(params));
}

// The sub-code is put in front of the caller's parameters, so Callback(3, {x}) sends two
// parameters, 3 and then x.
FakeEngineServer::Step& FakeEngineServer::Step::Callback(uint8_t subCode, TFakeParams more) {
    more.insert(more.begin(), ParamValue<uint8_t>(subCode));
    return Frame(kCallbackResult, std::move(more));
}

// Writes are queued in call order and sent in that order, so callbacks must be chained before the
// final reply they precede.
FakeEngineServer::Step& FakeEngineServer::Step::Frame(int16_t code, TFakeParams params) {
    Writes.push_back(Write{false, {}, code, std::move(params)});
    return *this;
}

FakeEngineServer::Step& FakeEngineServer::Step::Raw(std::vector<uint8_t> bytes) {
    Writes.push_back(Write{true, std::move(bytes), 0, {}});
    return *this;
}

// A step has one delay, before its first write, wherever it stands in the chain; a second call
// replaces the first.
FakeEngineServer::Step& FakeEngineServer::Step::Delay(std::chrono::milliseconds delay) {
    Wait = delay;
    return *this;
}

FakeEngineServer::Step& FakeEngineServer::Step::Drop() {
    DropAfter = true;
    return *this;
}

// ---- Server --------------------------------------------------------------------------------------

FakeEngineServer::FakeEngineServer(bool compressed) : Compressed(compressed) {
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenFd < 0) throw std::runtime_error("fake server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below puts the chosen one into
    // address, from where ListenPort is taken.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(ListenFd, 4) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(ListenFd);
        throw std::runtime_error("fake server: cannot listen");
    }
    ListenPort = ntohs(address.sin_port);
}

FakeEngineServer::~FakeEngineServer() {
    Stop();
    if (ListenFd >= 0) ::close(ListenFd);
}

FakeEngineServer::Step& FakeEngineServer::Expect(int16_t code) {
    // The running thread reads Script without the lock, so no step may be added while it runs.
    assert(!Thread.joinable());
    Script.emplace_back();
    Script.back().ExpectedCode = code;
    return Script.back();
}

// With version 0 the reply carries the session id alone. The returned step can be extended with
// further writes or a drop.
FakeEngineServer::Step& FakeEngineServer::ExpectConnect(int32_t sessionId, int64_t serverVersion) {
    TFakeParams params{ParamValue<int32_t>(sessionId)};
    if (serverVersion != 0) params.push_back(ParamValue<int64_t>(serverVersion));
    return Expect(kConnectParams).Reply(0, std::move(params));
}

void FakeEngineServer::Start() { Thread = std::thread([this] { Run(); }); }

// StepsRun also counts steps whose request had the wrong code, so true means the script was used
// up, not that it matched; Problems tells that. An empty script is finished at once.
bool FakeEngineServer::WaitFinished(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(Lock);
    return Progress.wait_for(guard, limit, [this] { return StepsRun == Script.size(); });
}

void FakeEngineServer::Stop() {
    // Set before the join, because Run leaves its loop only on this flag. A waiting thread sees it
    // within about one poll interval, but a step's delay or check is waited out first.
    Stopping = true;
    if (Thread.joinable()) Thread.join();
}

std::vector<TFakeRequest> FakeEngineServer::Requests() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Recorded;
}

std::vector<std::string> FakeEngineServer::Problems() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Mismatches;
}

void FakeEngineServer::AddProblem(std::string problem) {
    std::lock_guard<std::mutex> guard(Lock);
    Mismatches.push_back(std::move(problem));
}

// Polls in short slices so that Stopping is noticed even when no data comes. False means either a
// stop or a failed poll; an interrupted poll is tried again.
bool FakeEngineServer::WaitReadable(int fd) {
    while (!Stopping) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, kPollMilliseconds);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

// TCP may deliver a frame in pieces, so reading goes on until count bytes are there. On false,
// stopped tells a server stop from a closed or failed connection.
bool FakeEngineServer::ReadExactly(int fd, uint8_t* into, size_t count, bool& stopped) {
    size_t got = 0;
    while (got < count) {
        if (!WaitReadable(fd)) {
            stopped = Stopping;
            return false;
        }
        const ssize_t n = recv(fd, into + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

FakeEngineServer::TRead FakeEngineServer::ReadFrame(int fd, TFakeRequest& request) {
    bool stopped = false;
    std::vector<uint8_t> frame(kHeaderSize);
    if (!ReadExactly(fd, frame.data(), kHeaderSize, stopped)) return stopped ? TRead::Stopped : TRead::Closed;
    const int32_t total = LoadLE<int32_t>(frame.data());
    const int32_t payloadSize = LoadLE<int32_t>(frame.data() + 6);
    // The total is checked before it sizes the buffer, and both sizes must agree: a total of 18
    // needs a payload size of 8. After a bad header the start of the next frame is unknown, so the
    // connection is given up.
    if (total < static_cast<int32_t>(kHeaderSize) || total > kLargestFrame ||
        payloadSize != total - static_cast<int32_t>(kHeaderSize)) {
        AddProblem("bad request header: total " + std::to_string(total) + ", payload " + std::to_string(payloadSize));
        return TRead::Closed;
    }
    frame.resize(static_cast<size_t>(total));
    if (!ReadExactly(fd, frame.data() + kHeaderSize, frame.size() - kHeaderSize, stopped))
        return stopped ? TRead::Stopped : TRead::Closed;
    request.Code = LoadLE<int16_t>(frame.data() + 4);
    // A copy, so that inflating it leaves the wire bytes in frame for request.Frame.
    std::vector<uint8_t> payload(frame.begin() + kHeaderSize, frame.end());
    try {
        if (Compressed && !TravelsPlain(request.Code)) payload = DecompressBuffer(payload.data(), payload.size());
    } catch (const std::exception&) {
        AddProblem("request " + std::to_string(request.Code) + ": payload does not inflate");
    }
    // A malformed parameter ends the parsing with a problem noted, but the request is still
    // returned with the parameters read so far, and the script goes on.
    for (size_t at = 0; at < payload.size();) {
        if (payload.size() - at < 4) {
            AddProblem("request " + std::to_string(request.Code) + ": cut parameter length");
            break;
        }
        const int32_t length = LoadLE<int32_t>(payload.data() + at);
        at += 4;
        // The negative test must come before the cast to size_t, and comparing with the bytes left
        // avoids a sum that could overflow.
        if (length < 0 || static_cast<size_t>(length) > payload.size() - at) {
            AddProblem("request " + std::to_string(request.Code) + ": bad parameter length");
            break;
        }
        request.Params.emplace_back(payload.begin() + static_cast<ptrdiff_t>(at),
                                    payload.begin() + static_cast<ptrdiff_t>(at) + length);
        at += static_cast<size_t>(length);
    }
    request.Frame = std::move(frame);
    return TRead::Frame;
}

void FakeEngineServer::WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client went away; what it sees shows in the test
        sent += static_cast<size_t>(n);
    }
}

// Serves one connection until it closes, then accepts the next. The position in the script lives
// outside the connection, so a reconnecting client continues at the following step.
void FakeEngineServer::Run() {
    int connection = -1;
    int connections = 0;
    size_t next = 0;
    while (!Stopping) {
        if (connection < 0) {
            if (!WaitReadable(ListenFd)) continue;
            connection = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) ++connections;
            continue;
        }
        TFakeRequest request;
        const TRead read = ReadFrame(connection, request);
        if (read == TRead::Stopped) break;
        if (read == TRead::Closed) {
            ::close(connection);
            connection = -1;
            continue;
        }
        request.Connection = connections;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // Recorded before the script is consulted, so mismatched and surplus requests show up
            // in Requests too.
            Recorded.push_back(request);
        }
        if (next >= Script.size()) {
            AddProblem("request " + std::to_string(request.Code) + " after the end of the script");
            ::close(connection);
            connection = -1;
            continue;
        }
        // The increment comes first, so the problem text below counts steps from 1.
        const Step& step = Script[next++];
        // A wrong code skips the check but not the writes, so the client still gets an answer
        // instead of waiting for one.
        if (request.Code != step.ExpectedCode) {
            AddProblem("step " + std::to_string(next) + ": expected request " + std::to_string(step.ExpectedCode) +
                       ", got " + std::to_string(request.Code));
        } else if (step.Checker) {
            step.Checker(request);
        }
        if (step.Wait.count() > 0) std::this_thread::sleep_for(step.Wait);
        for (const Step::Write& write : step.Writes) {
            // The request's code decides about compression, not the reply's: an ordinary reply may
            // have code 0, the same number as kReconnect, and must still be deflated.
            WriteAll(connection, write.IsRaw ? write.Bytes
                                             : EncodeFrame(write.Code, write.Params,
                                                           Compressed && !TravelsPlain(request.Code)));
        }
        if (step.DropAfter) {
            ::close(connection);
            connection = -1;
        }
        {
            std::lock_guard<std::mutex> guard(Lock);
            // Counted only after the writes and the drop, so when WaitFinished returns true the
            // last step has done both.
            StepsRun = next;
        }
        Progress.notify_all();
    }
    if (connection >= 0) ::close(connection);
}

}  // namespace kavori::testing
