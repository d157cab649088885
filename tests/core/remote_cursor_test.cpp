// The cursor's remote relays against the fake server: server callbacks answered while a request
// runs, the retry after a lost connection, the last request and the record-block buffer.
//
// A cursor is made on a directory of the session while it is still local; the session then turns
// remote, so that the relays can be driven before a cursor opens on the server.
#include <memory>

#include "engine/core/data_cursor.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using testing::ErrorCodeOf;
using testing::ParamText;
using testing::ParamValue;
using testing::TFakeParam;
using testing::TFakeParams;
using testing::TFakeRequest;

// The codes are sent without a cursor open on the server. They matter only for whether
// GetLastRequestCode takes them over, which the test of the last request checks with 20 against
// 31.
constexpr int16_t kGetCurRecord = 24;   // moves the cursor
constexpr int16_t kSetToBegin = 20;     // moves the cursor
constexpr int16_t kFlushBuffers = 31;   // does not

// What the cursor's callbacks were called with.
struct Calls {
    // One text per call, in the order of the calls, so that ElementsAre checks the order and the
    // number of calls as well as the arguments.
    std::vector<std::string> Events;
    int PasswordQuestions = 0;
};

// Works only for callbacks registered with the address of a Calls as their context. The cast is
// unchecked, so another pointer there would be undefined behaviour.
Calls& Of(void* context) { return *static_cast<Calls*>(context); }

bool AnswerPassword(void* context, TDataCursor*) {
    ++Of(context).PasswordQuestions;
    return true;
}

void NoteProgress(void* context, TDataCursor*, uint16_t percent) {
    Of(context).Events.push_back("progress " + std::to_string(percent));
}

void NoteStep(void* context, TDataCursor*, const std::string& step, uint16_t percent) {
    Of(context).Events.push_back("step " + step + " " + std::to_string(percent));
}

void NoteLog(void* context, TDataCursor*, const std::string& message) {
    Of(context).Events.push_back("log " + message);
}

// Notes the two flags before changing them, so that the event shows what the server sent and the
// answer shows what the routine left. Flags 1 and 0 are noted as "10" and answered as 0 and 1.
void FlipDataLost(void* context, TDataCursor*, TDataLossCause cause, const std::string& info, bool& continueRestructure,
                  bool& stopAsking) {
    Of(context).Events.push_back("lost " + std::to_string(cause) + " " + info + " " +
                                 std::to_string(continueRestructure) + std::to_string(stopAsking));
    // Inverting, rather than setting fixed values, makes an answer that merely echoes the received
    // flags fail the test.
    continueRestructure = !continueRestructure;
    stopAsking = !stopAsking;
}

class RemoteCursor : public testing::RemoteTest {
protected:
    void SetUp() override {
        TDataDirectory* directory = Session.OpenDirectory(kMemoryDatabaseName, "");
        Cursor = std::make_unique<TDataCursor>(directory);
    }

    // Sends `code` with the cursor handle 1 as its parameter, executes and checks it.
    void Run(int16_t code) {
        // The retry test looks for this value in the request that is sent a second time, so the
        // two must change together.
        const int32_t handle = 1;
        Cursor->EnsureConnected();
        Cursor->SetRequestCode(code);
        Cursor->BeginRequest();
        Cursor->AddRequestParam(&handle, sizeof handle);
        Cursor->EndRequest();
        Cursor->ExecuteRequest();
        // Turns an error code in the reply into an engine error, which is what the tests catch
        // with ErrorCodeOf and EngineErrorOf. Run has no retry of its own: where a test sees a
        // request twice, the cursor sent it again.
        Cursor->CheckReplyError();
    }

    // The parameters of every callback answer the server read.
    std::vector<TFakeParams> Answers() const {
        // Keeps the order in which the server received the answers. A callback that got no answer
        // leaves no entry, so an empty result proves that the cursor stayed silent.
        std::vector<TFakeParams> answers;
        for (const TFakeRequest& r : Fake->Requests()) {
            if (r.Code == REQUEST_CALLBACKRESPONSE) answers.push_back(r.Params);
        }
        return answers;
    }

    std::unique_ptr<TDataCursor> Cursor;
    Calls Seen;
};

// The reply to an answer may be a further question, so the first request runs through two
// questions before its real reply arrives. The value 99 comes in the reply to the second answer,
// yet it is read as the reply to the original request.
TEST_F(RemoteCursor, PasswordQuestionIsAnsweredWithTheRoutinesAnswer) {
    Server().ExpectConnect(1);
    Server().Expect(kGetCurRecord).Callback(0);
    Server().Expect(REQUEST_CALLBACKRESPONSE).Callback(0);
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0, {ParamValue<int32_t>(99)});
    Server().Expect(kGetCurRecord).Callback(0);
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0);
    StartAndConnect();
    // The routine says yes, then no on the second question.
    Cursor->SetPasswordCallback(&Seen, [](void* context, TDataCursor*) {
        Calls& calls = Of(context);
        // The counter becomes 1 on the first question, giving true and the answer byte 1. It
        // becomes 2 on the second, giving false and the byte 0.
        return ++calls.PasswordQuestions == 1;
    });
    Run(kGetCurRecord);
    EXPECT_EQ(Seen.PasswordQuestions, 2);
    int32_t value = 0;
    // The result is the length of the parameter, here the four bytes of an int32_t.
    EXPECT_EQ(Cursor->ReadReplyParam(&value, sizeof value), 4);
    EXPECT_EQ(value, 99);
    Cursor->SetPasswordCallback(nullptr, nullptr);  // without a routine the answer is no
    Run(kGetCurRecord);
    EXPECT_THAT(Answers(), ElementsAre(TFakeParams{ParamValue<uint8_t>(1)}, TFakeParams{ParamValue<uint8_t>(0)},
                                       TFakeParams{ParamValue<uint8_t>(0)}));
}

// The question carries 20 bytes of value 7 and then the number 5. No filter was added to this
// cursor, so nothing can match the 5. The cursor must still answer, with 0, because the server
// waits for that answer before it replies.
TEST_F(RemoteCursor, RecordFilterQuestionWithoutSuchFilterKeepsNoRecord) {
    Server().ExpectConnect(1);
    Server().Expect(kGetCurRecord).Callback(1, {TFakeParam(20, 7), ParamValue<int32_t>(5)});
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0);
    StartAndConnect();
    Run(kGetCurRecord);
    EXPECT_THAT(Answers(), ElementsAre(TFakeParams{ParamValue<uint8_t>(0)}));
}

TEST_F(RemoteCursor, DataLostIsAnsweredWithBothFlagsAsTheCalleeLeftThem) {
    Server().ExpectConnect(1);
    // The parameters arrive as cause, information text, continue flag and stop flag. Only the two
    // flags go back, in the same order, one byte each.
    Server().Expect(kGetCurRecord).Callback(8, {ParamValue<uint8_t>(dlFieldConversion), ParamText("Amount"),
                                                ParamValue<uint8_t>(1), ParamValue<uint8_t>(0)});
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0);
    StartAndConnect();
    Cursor->DataLostCallback = {&Seen, FlipDataLost};
    Run(kGetCurRecord);
    EXPECT_THAT(Seen.Events, ElementsAre("lost 4 Amount 10"));
    EXPECT_THAT(Answers(), ElementsAre(TFakeParams{ParamValue<uint8_t>(0), ParamValue<uint8_t>(1)}));
}

// All callbacks come within one request, followed by a single reply. The script expects no
// callback answer between them, so an answer sent by mistake would arrive where the server has
// none planned. Codes 7, 11, 14, 17 and 300 leave no event, and the cursor has to read past each
// of them to reach the next frame.
TEST_F(RemoteCursor, ProgressAndUnknownCallbacksGetNoAnswer) {
    Server().ExpectConnect(1);
    Server()
        .Expect(kGetCurRecord)
        .Callback(2, {ParamText("Checking"), ParamValue<uint16_t>(10)})
        .Callback(3, {ParamText(std::string(300, 'm'))})
        .Callback(4, {ParamValue<uint16_t>(40)})
        .Callback(5, {ParamValue<uint16_t>(50)})
        .Callback(6, {ParamValue<uint16_t>(60)})
        .Callback(7, {ParamValue<uint16_t>(70)})
        .Callback(9, {ParamText("Upgrading"), ParamValue<uint16_t>(90)})
        .Callback(10, {ParamText("upgraded")})
        .Callback(11)
        .Callback(14, {ParamText("whatever")})
        .Callback(15, {ParamValue<uint16_t>(15)})
        .Callback(16, {ParamValue<uint16_t>(16)})
        .Callback(17)
        .Frame(KAVORI_REMOTECALLBACK, {ParamValue<uint16_t>(300)})
        .Reply(0, {ParamValue<int32_t>(1)});
    StartAndConnect();
    Cursor->StepProgressCallback = {&Seen, NoteStep};
    Cursor->LogMessageCallback = {&Seen, NoteLog};
    Cursor->UpgradeProgressCallback = {&Seen, NoteStep};
    Cursor->UpgradeLogMessageCallback = {&Seen, NoteLog};
    Cursor->IndexProgressCallback = {&Seen, NoteProgress};
    Cursor->CopyProgressCallback = {&Seen, NoteProgress};
    Cursor->OptimizeProgressCallback = {&Seen, NoteProgress};
    // Pair 9 (restructure progress) stays unassigned and is skipped.
    Cursor->ImportProgressCallback = {&Seen, NoteProgress};
    Cursor->ExportProgressCallback = {&Seen, NoteProgress};
    Run(kGetCurRecord);
    // The server's log text has 300 characters but reaches the routine with 255. Callback 7 would
    // stand between "progress 60" and "step Upgrading 90" if its routine were assigned.
    EXPECT_THAT(Seen.Events, ElementsAre("step Checking 10", "log " + std::string(255, 'm'), "progress 40",
                                         "progress 50", "progress 60", "step Upgrading 90", "log upgraded",
                                         "progress 15", "progress 16"));
    EXPECT_TRUE(Answers().empty());
    // The code left at the end belongs to the final reply, not to one of the callback frames
    // before it.
    EXPECT_EQ(Cursor->GetReplyCode(), 0);
}

// The first question carries its sub-code 0 in two bytes and the second in one. Both must reach
// the password routine, hence the count of two.
TEST_F(RemoteCursor, SubCodeComesAsOneOrTwoBytes) {
    Server().ExpectConnect(1);
    Server().Expect(kGetCurRecord).Frame(KAVORI_REMOTECALLBACK, {ParamValue<uint16_t>(0)});
    Server().Expect(REQUEST_CALLBACKRESPONSE).Frame(KAVORI_REMOTECALLBACK, {ParamValue<uint8_t>(0)});
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0);
    // Three bytes are no sub-code: the request fails, is sent once more and fails again.
    Server().Expect(kGetCurRecord).Frame(KAVORI_REMOTECALLBACK, {TFakeParam{0, 0, 0}});
    // No reconnect is scripted between the two attempts, unlike after a dropped connection: the
    // request is simply sent again.
    Server().Expect(kGetCurRecord).Frame(KAVORI_REMOTECALLBACK, {TFakeParam{0, 0, 0}});
    StartAndConnect();
    Cursor->SetPasswordCallback(&Seen, AnswerPassword);
    Run(kGetCurRecord);
    EXPECT_EQ(Seen.PasswordQuestions, 2);
    // The second failure is raised to the caller. The password routine is not called for a
    // malformed sub-code, although its bytes are all zero like those of a password question, so
    // the count stays at two.
    EXPECT_EQ(ErrorCodeOf([&] { Run(kGetCurRecord); }), KAVORI_UNCOMPRESS);
    EXPECT_EQ(Seen.PasswordQuestions, 2);
}

// The number 31 given at the connect must come back as the second parameter of the reconnect
// request. The retry stays hidden from the caller: Run returns normally and the session is
// connected again.
TEST_F(RemoteCursor, RequestFailingOnceIsSentAgainAfterReconnecting) {
    Server().ExpectConnect(31);
    Server().Expect(kGetCurRecord).Drop();
    Server().Expect(REQUEST_RECONNECT).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params.at(1), ParamValue<int32_t>(31));
    }).Reply(0);
    Server().Expect(kGetCurRecord).Reply(0);
    StartAndConnect();
    Run(kGetCurRecord);
    EXPECT_TRUE(Session.Connected);
}

// There is one retry and no more. When the connection drops during the second attempt too, the
// error reaches the caller and the session counts as disconnected.
TEST_F(RemoteCursor, RequestFailingTwiceRaises) {
    Server().ExpectConnect(31);
    Server().Expect(kGetCurRecord).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(kGetCurRecord).Drop();
    StartAndConnect();
    EXPECT_EQ(ErrorCodeOf([&] { Run(kGetCurRecord); }), KAVORI_REMOTECOMMLOST);
    EXPECT_FALSE(Session.Connected);
}

// The connection drops while the last thing sent is the callback answer. The retry must still send
// the request that started it all, with its own parameter, and not the answer. No routine is set,
// so the question itself is answered with no.
TEST_F(RemoteCursor, RetryAfterAnAnsweredCallbackSendsTheOriginalRequest) {
    Server().ExpectConnect(31);
    Server().Expect(kGetCurRecord).Callback(0);
    Server().Expect(REQUEST_CALLBACKRESPONSE).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(kGetCurRecord).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(1)));
    }).Reply(0);
    StartAndConnect();
    Run(kGetCurRecord);
    // Neither the callback answer nor the reconnect sent in between replaces the code of the
    // request.
    EXPECT_EQ(Cursor->GetLastRequestCode(), kGetCurRecord);
}

// The code is 0 until a request has moved the cursor. The callback answer sent during the first
// request does not count, and kFlushBuffers leaves the earlier code in place.
TEST_F(RemoteCursor, OnlyRequestsThatMoveTheCursorBecomeTheLastRequest) {
    Server().ExpectConnect(1);
    Server().Expect(kSetToBegin).Callback(0);
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0);
    Server().Expect(kFlushBuffers).Reply(0);
    // Of the six parameters of this error reply, the third is the table name, which ends up in
    // ErrorTable. The others are empty.
    Server().Expect(kFlushBuffers).Reply(KAVORI_LOCKED, {{}, {}, ParamText("Orders"), {}, {}, {}});
    StartAndConnect();
    EXPECT_EQ(Cursor->GetLastRequestCode(), 0);
    Run(kSetToBegin);
    EXPECT_EQ(Cursor->GetLastRequestCode(), kSetToBegin);
    Run(kFlushBuffers);
    EXPECT_EQ(Cursor->GetLastRequestCode(), kSetToBegin);
    const auto error = testing::EngineErrorOf([&] { Run(kFlushBuffers); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_LOCKED);
    EXPECT_EQ(error->ErrorTable, "Orders");
}

// ---- Record-block buffer ---------------------------------------------------------------------------

TEST_F(RemoteCursor, RecordBlockKeepsACopyOfTheReply) {
    Server().ExpectConnect(1);
    Server().Expect(kGetCurRecord).Reply(0, {ParamValue<int32_t>(7), ParamText("abc"), ParamText("")});
    Server().Expect(kFlushBuffers).Reply(0, {ParamValue<int32_t>(8)});
    StartAndConnect();
    int32_t value = 0;
    // Before a block is loaded, reading raises an error and the remaining size is 0. A block
    // resized to 0 behaves the same way at the end of this test.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->ReadBlockParam(&value, sizeof value); }), KAVORI_UNCOMPRESS);
    EXPECT_EQ(Cursor->GetRecordBlockRemaining(), 0);
    Run(kGetCurRecord);
    Cursor->LoadRecordBlock();
    Run(kFlushBuffers);  // a later reply leaves the block alone
    // Each parameter takes a length of four bytes followed by its data: 4 + 4 for the number, 4 +
    // 3 for "abc" and 4 + 0 for the empty text, 19 in all. The reply to kFlushBuffers would have
    // left 8.
    EXPECT_EQ(Cursor->GetRecordBlockRemaining(), 4 + 4 + 4 + 3 + 4);
    EXPECT_EQ(Cursor->ReadBlockParam(&value, sizeof value), 4);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(Cursor->SkipBlockParam(), 3);
    char text[4] = {};
    // An empty parameter is valid and gives length 0. Its four length bytes are still consumed,
    // which brings the remaining size to 0, and only the next access fails.
    EXPECT_EQ(Cursor->ReadBlockParam(text, sizeof text), 0);
    EXPECT_EQ(Cursor->GetRecordBlockRemaining(), 0);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->SkipBlockParam(); }), KAVORI_UNCOMPRESS);
    Cursor->ResizeRecordBlock(0);
    EXPECT_EQ(Cursor->GetRecordBlockRemaining(), 0);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->ReadBlockParam(&value, sizeof value); }), KAVORI_UNCOMPRESS);
}

TEST_F(RemoteCursor, RecordBlockReadPastItsEndLeavesThePosition) {
    std::vector<uint8_t> frame = testing::EncodeFrame(0, {ParamText("abcdef"), ParamText("xyz")}, false);
    // The index skips the 10 bytes before the first parameter, its 4 length bytes and its 6
    // characters, and so hits the first byte of the second length. Run still succeeds, since the
    // false length shows only when the block is read.
    frame[10 + 4 + 6] = 100;  // the second parameter claims 100 bytes
    Server().ExpectConnect(1);
    Server().Expect(kGetCurRecord).Raw(frame);
    StartAndConnect();
    Run(kGetCurRecord);
    Cursor->LoadRecordBlock();
    char small[4];
    // Six bytes do not fit into four. The failed read must not consume the length either, so all
    // 17 bytes (4 + 6 + 4 + 3) remain and the same parameter can still be skipped.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->ReadBlockParam(small, sizeof small); }), KAVORI_UNCOMPRESS);
    EXPECT_EQ(Cursor->GetRecordBlockRemaining(), 17);
    EXPECT_EQ(Cursor->SkipBlockParam(), 6);
    // The claimed 100 bytes exceed the 3 that are left. The position goes back to before the
    // length, so 4 + 3 = 7 bytes remain.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->SkipBlockParam(); }), KAVORI_UNCOMPRESS);
    EXPECT_EQ(Cursor->GetRecordBlockRemaining(), 7);
}

}  // namespace
}  // namespace kavori
