// The remote client's wire format, the exchange of frames with a server, malformed replies and
// the trace.
#include <cctype>
#include <stdexcept>

#include "engine/storage/utilities.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::FrameBytes;
using testing::ParamText;
using testing::ParamValue;
using testing::RemoteTest;
using testing::TextOf;

// ---- Frames built by the client ------------------------------------------------------------------

TEST(RemoteFrame, RequestWithoutParametersIsTheHeaderAlone) {
    // With no parameters the total equals the 10-byte header and the payload size is 0. The header
    // is little-endian: four bytes of total, two of request code, four of payload size.
    TDataSession s;
    s.SetRequestCode(REQUEST_DELALLPASSWORDS);
    s.BeginRequest();
    s.EndRequest();
    EXPECT_THAT(FrameBytes(s.RequestFrame()), ElementsAre(0x0A, 0, 0, 0, 0x09, 0, 0, 0, 0, 0));
}

// Each parameter is preceded by a four-byte length, which counts towards the payload. Here "abc"
// gives a payload of 4 + 3 = 7 and a total of 10 + 7 = 17.
TEST(RemoteFrame, ParameterIsItsLengthAndItsBytes) {
    TDataSession s;
    s.SetRequestCode(REQUEST_ADDPASSWORD);
    s.BeginRequest();
    s.AddRequestText("abc");
    s.EndRequest();
    EXPECT_THAT(FrameBytes(s.RequestFrame()),
                ElementsAre(17, 0, 0, 0, 7, 0, 7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'));
}

TEST(RemoteFrame, CompressedPayloadIsOneZlibStreamDescribedByTheHeader) {
    TDataSession s;
    // Turning LAN mode off is what makes the session compress its payload; the tests above leave
    // the setting alone and get plain frames.
    s.SetLanMode(false);
    // A long run of one character is sure to shrink, so the size check below can tell a compressed
    // frame from a plain one of 10 + 4 + 300 = 314 bytes.
    const std::string text(300, 'x');
    s.SetRequestCode(REQUEST_OPENDATADIR);
    s.BeginRequest();
    s.AddRequestText(text);
    s.EndRequest();
    const std::vector<uint8_t> frame = FrameBytes(s.RequestFrame());
    ASSERT_GT(frame.size(), 10u);
    EXPECT_LT(frame.size(), 10u + 4 + text.size());
    EXPECT_EQ(LoadLE<int32_t>(&frame[0]), static_cast<int32_t>(frame.size()));
    EXPECT_EQ(LoadLE<int16_t>(&frame[4]), REQUEST_OPENDATADIR);
    // The header counts the bytes as sent, after compression. The inflated size is not in it.
    EXPECT_EQ(LoadLE<int32_t>(&frame[6]), static_cast<int32_t>(frame.size() - 10));
    // 0x78 is the usual first byte of a zlib stream. The header before it stays uncompressed, so a
    // receiver can read the sizes first.
    EXPECT_EQ(frame[10], 0x78);
    // The length prefixes are compressed together with the values: inflating gives back the
    // complete plain payload, not just the text.
    EXPECT_EQ(DecompressBuffer(&frame[10], frame.size() - 10), testing::EncodePayload({ParamText(text)}));
}

TEST(RemoteFrame, RequestNames) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "REQUEST_RECONNECT"},       {1, "REQUEST_LOGIN"},    {75, "REQUEST_CALLBACKRESPONSE"},
        {82, "REQUEST_CONNECTPARAMS"},  {116, "REQUEST_EXPORTTABLE"}, {117, ""}, {118, ""}, {119, ""},
        {120, "REQUEST_TEXTINDEXPARAMS"}, {138, "REQUEST_DELETERECORDBLOCK"}, {139, ""}, {200, ""}, {-1, ""},
    };
    // Codes in the gap from 117 to 119, past the last name or below zero must yield an empty
    // string rather than fail.
    for (const auto& c : cases) EXPECT_EQ(GetRequestName(c.code), c.name) << c.code;
}

// ---- Compressed sessions -------------------------------------------------------------------------

using RemoteExchange = RemoteTest;

// The script drops the connection on the first directory request, so the client has to reconnect
// and send that request again. Both handshakes must be plain, while the ordinary request is
// compressed each time.
TEST_F(RemoteExchange, HandshakesTravelPlainInACompressedSession) {
    Server(true).ExpectConnect(41, 31100).Check([](const testing::TFakeRequest& r) {
        // Offset 10 is the first byte after the header. Plain, it holds the length 8 of a 64-bit
        // value; compressed, the first byte there would be 0x78.
        EXPECT_EQ(LoadLE<int32_t>(&r.Frame[10]), 8);  // the first parameter's length, not zlib
        EXPECT_EQ(r.Params.at(1), ParamValue<uint8_t>(0));
    });
    Server().Expect(REQUEST_OPENDATADIR).Check([](const testing::TFakeRequest& r) {
        EXPECT_EQ(r.Frame[10], 0x78);
    }).Drop();
    Server().Expect(REQUEST_RECONNECT).Check([](const testing::TFakeRequest& r) {
        EXPECT_EQ(LoadLE<int32_t>(&r.Frame[10]), 8);
        // The reconnection hands back session number 41, which the server gave out at the first
        // connect.
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int64_t>(32400), ParamValue<int32_t>(41), ParamValue<uint8_t>(0)));
    }).Reply(0);
    Server().Expect(REQUEST_OPENDATADIR).Check([](const testing::TFakeRequest& r) {
        EXPECT_EQ(r.Frame[10], 0x78);
        // The repeated request must still carry its parameters, although a reconnection frame was
        // built and sent in between.
        EXPECT_EQ(TextOf(r.Params.at(0)), "Sales");
    }).Reply(0, {ParamValue<int32_t>(9)});
    // Set before connecting, so that the connect handshake itself takes place in a compressed
    // session.
    Session.SetLanMode(false);
    StartAndConnect();
    TDataDirectory* d = Session.OpenDirectory("Sales", "");
    EXPECT_EQ(d->RemoteHandle, 9);
    EXPECT_EQ(Session.SessionId, 41);
}

// ---- Waiting for a reply --------------------------------------------------------------------------

TEST_F(RemoteExchange, WaitGoesOnInRoundsWhileConnected) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_DELALLPASSWORDS).Delay(std::chrono::milliseconds(60)).Reply(0);
    // The reply takes 60 ms, about twelve rounds of 5 ms. A round that ends without data must not
    // count as a lost connection.
    Session.StreamWaitMilliseconds = 5;
    StartAndConnect();
    Session.RemoveAllPasswords();
    EXPECT_TRUE(Session.Connected);
}

// ---- Malformed replies -----------------------------------------------------------------------------

std::vector<uint8_t> Header(int32_t total, int16_t code, int32_t payload) {
    // The sizes are written as given and not checked against each other, so a case can claim a
    // total or payload that its bytes do not match.
    std::vector<uint8_t> bytes(10);
    StoreLE<int32_t>(&bytes[0], total);
    StoreLE<int16_t>(&bytes[4], code);
    StoreLE<int32_t>(&bytes[6], payload);
    return bytes;
}

// The left side is taken by value: the body is appended to a copy, and neither operand changes.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Faults fall into two groups. A bad frame fails in ReceiveReply and costs the connection; a sound
// frame with bad parameters is received, fails only when a parameter is read, and leaves the
// session connected.
TEST(RemoteReply, MalformedRepliesRaiseCleanly) {
    // A small stream that inflates past the frame limit.
    const std::vector<uint8_t> zeros(kRemoteFrameLimit, 0);
    const std::vector<uint8_t> packed = CompressBuffer(zeros.data(), zeros.size());
    const int32_t packedSize = static_cast<int32_t>(packed.size());
    // The header tells the truth about the packed size, so the excess shows only while inflating:
    // the payload alone fills the limit, before the 10 header bytes are added.
    const std::vector<uint8_t> bomb = Header(packedSize + 10, 0, packedSize) + packed;
    const struct {
        const char* name;
        bool compressed;
        std::vector<uint8_t> reply;
        // Closes the connection after the raw bytes. The cut frame needs it: it claims 30 bytes
        // and sends 15, and a client that is still connected would go on waiting for the rest.
        bool drop;
        // Zero means that the frame is accepted, and selects the branch below that reads a
        // parameter.
        uint16_t receiveError;  // of ReceiveReply
        uint16_t readError;     // of the first ReadReplyParam after it
    } cases[] = {
        {"total below 10", false, Header(9, 0, -1), false, KAVORI_REMOTECOMMLOST, 0},
        {"huge total", false, Header(0x7FFFFFF0, 0, 0x7FFFFFE6), false, KAVORI_REMOTECOMMLOST, 0},
        {"total just past the limit", false, Header(kRemoteFrameLimit + 1, 0, kRemoteFrameLimit - 9), false,
         KAVORI_REMOTECOMMLOST, 0},
        {"payload not total - 10", false, Header(14, 0, 5) + std::vector<uint8_t>{1, 0, 0, 0}, false,
         KAVORI_REMOTECOMMLOST, 0},
        {"frame cut and closed", false, Header(30, 0, 20) + std::vector<uint8_t>{1, 2, 3, 4, 5}, true,
         KAVORI_REMOTECOMMLOST, 0},
        {"negative parameter length", false, Header(14, 0, 4) + std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}, false,
         0, KAVORI_UNCOMPRESS},
        {"overlong parameter", false, Header(17, 0, 7) + std::vector<uint8_t>{100, 0, 0, 0, 1, 2, 3}, false, 0,
         KAVORI_UNCOMPRESS},
        {"cut parameter length", false, Header(12, 0, 2) + std::vector<uint8_t>{1, 0}, false, 0, KAVORI_UNCOMPRESS},
        {"empty reply", false, Header(10, 0, 0), false, 0, KAVORI_UNCOMPRESS},
        {"corrupt zlib", true, Header(16, 0, 6) + std::vector<uint8_t>{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}, false,
         KAVORI_REMOTECOMMLOST, 0},
        {"zip bomb", true, bomb, false, KAVORI_REMOTECOMMLOST, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server and session, because a refused frame leaves the session
        // disconnected.
        testing::FakeEngineServer server(c.compressed);
        server.ExpectConnect(1);
        auto& step = server.Expect(REQUEST_DELALLPASSWORDS).Raw(c.reply);
        if (c.drop) step.Drop();
        server.Start();
        TDataSession s;
        s.SetSessionType(true);
        // LAN mode must be the opposite of the server's compression flag, or the two sides would
        // disagree about the payload's form.
        s.SetLanMode(!c.compressed);
        s.RemotePort = server.Port();
        s.Connect();
        s.SetRequestCode(REQUEST_DELALLPASSWORDS);
        s.BeginRequest();
        s.EndRequest();
        // Sending and receiving are separate calls here, so the error checked next is that of
        // ReceiveReply alone.
        s.SendRequest();
        EXPECT_EQ(ErrorCodeOf([&] { s.ReceiveReply(); }), c.receiveError);
        // Nothing was allocated for what the frame claimed.
        EXPECT_LE(s.ReplyFrame().Capacity, 1 << 20);
        if (c.receiveError != 0) {
            EXPECT_FALSE(s.Connected);
        } else {
            uint8_t into[8];
            // Eight bytes would hold a small value, so the refusal comes from the length itself:
            // -1, 100 with three bytes left, or a prefix that is cut or absent.
            const auto error = EngineErrorOf([&] { s.ReadReplyParam(into, sizeof into); });
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->ErrorCode, c.readError);
            EXPECT_THAT(error->what(), HasSubstr("Error uncompressing data"));
            EXPECT_TRUE(s.Connected);
        }
        // The script has to finish before the session disconnects; the server's problems are
        // collected after it has stopped.
        EXPECT_TRUE(server.WaitFinished());
        s.Disconnect();
        server.Stop();
        EXPECT_THAT(server.Problems(), ::testing::IsEmpty());
    }
}

// An eight-byte value is refused by both ways of reading four bytes. The read position must stay
// before its length prefix, or the last read could not return 5.
TEST_F(RemoteExchange, ParameterLargerThanItsDestinationIsRefusedAndNotConsumed) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_OPENDATADIR).Reply(0, {ParamValue<int64_t>(5)});
    StartAndConnect();
    Session.SetRequestCode(REQUEST_OPENDATADIR);
    Session.BeginRequest();
    Session.EndRequest();
    Session.ExecuteRequest();
    int32_t small = 0;
    EXPECT_EQ(ErrorCodeOf([&] { Session.ReadReplyParam(&small, sizeof small); }), KAVORI_UNCOMPRESS);
    EXPECT_EQ(ErrorCodeOf([&] { Session.ReadReplyValue<int32_t>(); }), KAVORI_UNCOMPRESS);
    EXPECT_EQ(Session.ReadReplyValue<int64_t>(), 5);
}

// ---- Trace -----------------------------------------------------------------------------------------

// Each number right before " msecs" becomes N.
std::string MaskMilliseconds(const std::string& line) {
    std::string masked;
    for (size_t i = 0; i < line.size();) {
        size_t end = i;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        // Only a digit run directly before " msecs" is masked: "Size: 30 Total Time: 12 msecs"
        // becomes "Size: 30 Total Time: N msecs". When the run reaches the end of the line, the
        // comparison is with an empty rest and fails.
        if (end > i && line.compare(end, 6, " msecs") == 0) {
            masked += 'N';
            i = end;
        } else {
            // Copies a whole digit run, or one character when there is no digit at i. The i + 1
            // guarantees progress, as the loop header does not advance i.
            masked += line.substr(i, std::max(end, i + 1) - i);
            i = std::max(end, i + 1);
        }
    }
    return masked;
}

void CollectTrace(void* owner, const std::string& message) {
    // The owner is the pointer given to SetTraceCallback and must point to a vector of strings.
    // Masking here lets the tests compare complete lines whatever the timing.
    static_cast<std::vector<std::string>*>(owner)->push_back(MaskMilliseconds(message));
}

void ThrowingTrace(void*, const std::string&) { throw std::runtime_error("trace failed"); }

TEST_F(RemoteExchange, TraceReportsConnectRequestsAndReplies) {
    Server().ExpectConnect(1, 31100);
    Server().Expect(REQUEST_LOGIN).Reply(0);
    std::vector<std::string> lines;
    Session.RemoteTrace = true;
    Session.SetTraceCallback(&lines, CollectTrace);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    ASSERT_TRUE(Session.Login());
    const std::string port = std::to_string(Server().Port());
    // One line for the connection, then a send and a receive for each of the two requests.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Connection to port " + port + " at host 127.0.0.1 completed in N msecs");
    EXPECT_THAT(lines[1], ::testing::StartsWith("Send request - Code: REQUEST_CONNECTPARAMS Size: "));
    EXPECT_EQ(lines[2], "Receive reply - Code: KAVORI_NONE Size: 30 Total Time: N msecs");
    // 22 is the header's 10 bytes plus 4 + 2 for each of the two-letter user and password. The
    // reply below has no parameters and is 10 bytes.
    EXPECT_EQ(lines[3], "Send request - Code: REQUEST_LOGIN Size: 22 Total Time: N msecs");
    EXPECT_EQ(lines[4], "Receive reply - Code: KAVORI_NONE Size: 10 Total Time: N msecs");
}

TEST_F(RemoteExchange, TraceNamesTheServiceAndTheReconnection) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_DELALLPASSWORDS).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(REQUEST_DELALLPASSWORDS).Reply(0);
    std::vector<std::string> lines;
    Session.RemoteTrace = true;
    Session.SetTraceCallback(&lines, CollectTrace);
    Start();
    Session.RemoteService = std::to_string(Server().Port());
    // The fake server listens on the port named by the service, so connecting despite this port
    // number shows that the service takes precedence.
    Session.RemotePort = 1;
    Session.Connect();
    Session.RemoveAllPasswords();
    const std::string service = Session.RemoteService;
    // Searched for rather than indexed, since lines for requests and replies lie between the two
    // connections.
    EXPECT_THAT(lines, ::testing::Contains("Connection to service " + service + " at host 127.0.0.1 completed in N msecs"));
    EXPECT_THAT(lines,
                ::testing::Contains("Re-connection to service " + service + " at host 127.0.0.1 completed in N msecs"));
}

TEST_F(RemoteExchange, TraceCallbackThatThrowsChangesNothing) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_LOGIN).Reply(0);
    Session.RemoteTrace = true;
    // A null owner is fine here because ThrowingTrace ignores it. The exception must not reach the
    // caller or disturb the connect and login being traced.
    Session.SetTraceCallback(nullptr, ThrowingTrace);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    EXPECT_TRUE(Session.Login());
    EXPECT_TRUE(Session.LoggedIn);
}

TEST_F(RemoteExchange, TraceWithoutCallbackReportsNothingAndFailsNothing) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_DELALLPASSWORDS).Reply(0);
    // Tracing is switched on with no callback set, so the session has to check for one before
    // reporting.
    Session.RemoteTrace = true;
    StartAndConnect();
    Session.RemoveAllPasswords();
    EXPECT_TRUE(Session.Connected);
}

}  // namespace
}  // namespace kavori
