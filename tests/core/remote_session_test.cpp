// A remote session against the fake server: the handshake, re-connection, login and logout, error
// replies, the session parameters and the session's and directory's requests.
#include <sys/socket.h>
#include <unistd.h>

#include "engine/core/data_directory.h"
#include "engine/storage/file_layer.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::ParamText;
using testing::ParamValue;
using testing::TextOf;
using testing::TFakeParams;
using testing::TFakeRequest;

using RemoteSession = testing::RemoteTest;

// The session parameters as sent: five without the lock protocol, six with it.
TFakeParams SessionParams(bool withLockProtocol) {
    // Index 3 is the lock wait time, 100 unless changed. The lock protocol, when sent, goes in at
    // index 4 and pushes the last value from index 4 to 5, so the server has to know which form it
    // gets.
    TFakeParams params{ParamValue<uint8_t>(0), ParamValue<uint8_t>(0), ParamValue<uint8_t>(15),
                       ParamValue<uint16_t>(100)};
    if (withLockProtocol) params.push_back(ParamValue<uint8_t>(0));
    params.push_back(ParamValue<uint16_t>(20));
    return params;
}

// ---- Handshake ---------------------------------------------------------------------------------------

TEST(RemoteSessionDefaults, PortAndAddress) {
    // GetServerName falls back to the address as long as no host is set. Once RemoteHost has a
    // value, the host wins, though the address is still there.
    TDataSession s;
    EXPECT_EQ(s.RemotePort, 12005);
    EXPECT_EQ(s.RemoteAddress, "127.0.0.1");
    EXPECT_EQ(s.GetServerName(), "127.0.0.1");
    s.RemoteHost = "db.example";
    EXPECT_EQ(s.GetServerName(), "db.example");
}

// The id sent by the server replaces whatever the session had: 5 is set beforehand and 77 must
// stand afterwards. ExpectConnect without a version answers as 30300, which is below the versions
// that take the lock protocol, hence the five parameters.
TEST_F(RemoteSession, ConnectSendsVersionModeAndComputerThenTakesTheSessionId) {
    Server().ExpectConnect(77).Check([](const TFakeRequest& r) {
        ASSERT_EQ(r.Params.size(), 3u);
        EXPECT_EQ(r.Params[0], ParamValue<int64_t>(32400));
        EXPECT_EQ(r.Params[1], ParamValue<uint8_t>(1));
        // The process id is appended to the computer name, so two processes on one computer
        // introduce themselves differently.
        EXPECT_EQ(TextOf(r.Params[2]), GetComputerNameStr() + std::to_string(getpid()));
    });
    Server().Expect(REQUEST_SESSIONPARAMS).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params, SessionParams(false));
    }).Reply(0);
    Session.SessionId = 5;
    StartAndConnect();
    EXPECT_TRUE(Session.Connected);
    EXPECT_FALSE(Session.Connecting);
    EXPECT_EQ(Session.SessionId, 77);
    EXPECT_EQ(Session.ServerVersion, 30300);
    Session.SendSessionParams();
}

// The same call as in the test before now sends six parameters. Nothing but the version in the
// connect reply has changed, so the form is chosen from the server's version and not from the
// client's own.
TEST_F(RemoteSession, ServerVersionFromTheConnectReplyBringsTheLockProtocol) {
    Server().ExpectConnect(3, 31100);
    Server().Expect(REQUEST_SESSIONPARAMS).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params, SessionParams(true));
    }).Reply(0);
    StartAndConnect();
    EXPECT_EQ(Session.ServerVersion, 31100);
    Session.SendSessionParams();
}

TEST_F(RemoteSession, RefusedHandshakeCannotConnect) {
    // An error reply carries six texts, and TFakeParams(6) supplies them empty. Connect does not
    // pass on the server's code: whatever the reason for the refusal, the caller sees
    // KAVORI_REMOTECONNECT with the server's name.
    Server().Expect(REQUEST_CONNECTPARAMS).Reply(KAVORI_REMOTEMAXCONNECT, TFakeParams(6));
    Start();
    const auto error = EngineErrorOf([&] { Session.Connect(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REMOTECONNECT);
    EXPECT_EQ(error->ErrorServer, "127.0.0.1");
    EXPECT_FALSE(Session.Connected);
    EXPECT_FALSE(Session.Connecting);
}

TEST_F(RemoteSession, HandshakeReplyWithoutSessionIdCannotConnect) {
    // The reply reports success but has no parameters. Without a session id the session could not
    // reconnect later, so this counts as a failed connection too.
    Server().Expect(REQUEST_CONNECTPARAMS).Reply(0);
    Start();
    EXPECT_EQ(ErrorCodeOf([&] { Session.Connect(); }), KAVORI_REMOTECONNECT);
    EXPECT_FALSE(Session.Connected);
}

TEST(RemoteSessionConnect, NoServerCannotConnect) {
    // A port that was just free: nobody listens there.
    int32_t port;
    {
        // The probe lives only in this inner block. Its destruction gives the port back before the
        // session tries it.
        testing::FakeEngineServer probe;
        port = probe.Port();
    }
    TDataSession s;
    s.SetSessionType(true);
    s.RemotePort = port;
    const auto error = EngineErrorOf([&] { s.Connect(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REMOTECONNECT);
    // The message names the address because this session has no RemoteHost, the same choice that
    // GetServerName makes.
    EXPECT_THAT(error->what(), ::testing::HasSubstr("at '127.0.0.1' cannot be established"));
    EXPECT_FALSE(s.Connected);
}

// Both setters do nothing while connected, and they do so silently: no error is raised, and the
// flags keep the values they had at the connection.
TEST_F(RemoteSession, SessionTypeAndModeChangeOnlyWhileDisconnected) {
    Server().ExpectConnect(1);
    StartAndConnect();
    Session.SetSessionType(false);
    Session.SetLanMode(false);
    EXPECT_TRUE(Session.Remote);
    EXPECT_TRUE(Session.Uncompressed);
}

// ---- Re-connection -----------------------------------------------------------------------------------

TEST_F(RemoteSession, DroppedConnectionReconnectsWithTheSessionIdAndSendsTheRequestAgain) {
    // The drop stays hidden from the caller: OpenDirectory returns normally with handle 4. Behind
    // it the session opens a new connection, identifies itself by its old id and repeats the
    // request with the same parameters.
    Server().ExpectConnect(12);
    Server().Expect(REQUEST_OPENDATADIR).Drop();
    Server().Expect(REQUEST_RECONNECT).Check([](const TFakeRequest& r) {
        // A reconnection sends the session id 12 where the first handshake sends the computer
        // name; the version stays in front of it and the mode behind it.
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int64_t>(32400), ParamValue<int32_t>(12), ParamValue<uint8_t>(1)));
    }).Reply(0);
    Server().Expect(REQUEST_OPENDATADIR).Check([](const TFakeRequest& r) {
        EXPECT_EQ(TextOf(r.Params.at(0)), "Sales");
    }).Reply(0, {ParamValue<int32_t>(4)});
    StartAndConnect();
    TDataDirectory* d = Session.OpenDirectory("Sales", "");
    EXPECT_EQ(d->RemoteHandle, 4);
    EXPECT_EQ(Session.SessionId, 12);
    const auto requests = Fake->Requests();
    // The four are the connect, the dropped open, the reconnect and the repeated open. An
    // assertion is used because the next lines index into the list.
    ASSERT_EQ(requests.size(), 4u);
    // Indexes 2 and 3 are the reconnect and the repeated open. Both must arrive on the second
    // connection.
    EXPECT_EQ(requests[2].Connection, 2);
    EXPECT_EQ(requests[3].Connection, 2);
}

TEST_F(RemoteSession, SecondDropRaisesConnectionLost) {
    // A request is repeated once only. When the repetition is dropped as well, the session gives
    // up with KAVORI_REMOTECOMMLOST instead of reconnecting without end, and the directory that
    // was being opened is not kept.
    Server().ExpectConnect(12);
    Server().Expect(REQUEST_OPENDATADIR).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(REQUEST_OPENDATADIR).Drop();
    StartAndConnect();
    const auto error = EngineErrorOf([&] { Session.OpenDirectory("Sales", ""); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REMOTECOMMLOST);
    EXPECT_STREQ(error->what(),
                 "KAVORI Engine Error # 11276 The connection to the database server at '127.0.0.1' has been lost");
    EXPECT_FALSE(Session.Connected);
    EXPECT_TRUE(Session.Directories().empty());
}

// The request itself was lost, yet the error is KAVORI_REMOTECONNECT, since it is the reconnection
// that failed. The server's own code, KAVORI_REMOTEUNKNOWN, does not reach the caller.
TEST_F(RemoteSession, RefusedReconnectionCannotConnect) {
    Server().ExpectConnect(12);
    Server().Expect(REQUEST_OPENDATADIR).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(KAVORI_REMOTEUNKNOWN, TFakeParams(6));
    StartAndConnect();
    EXPECT_EQ(ErrorCodeOf([&] { Session.OpenDirectory("Sales", ""); }), KAVORI_REMOTECONNECT);
    EXPECT_FALSE(Session.Connected);
}

// Disconnect keeps the session id. The next request therefore sends REQUEST_RECONNECT with id 8,
// not a new handshake, and then goes out itself without an explicit Connect.
TEST_F(RemoteSession, RequestOfADisconnectedSessionReconnectsFirst) {
    Server().ExpectConnect(8);
    Server().Expect(REQUEST_RECONNECT).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params.at(1), ParamValue<int32_t>(8));
    }).Reply(0);
    Server().Expect(REQUEST_ADDPASSWORD).Reply(0);
    StartAndConnect();
    Session.Disconnect();
    Session.AddPassword("pw");
    EXPECT_TRUE(Session.Connected);
}

// ---- Login and logout --------------------------------------------------------------------------------

struct LoginAnswers {
    // Counts how often the session asked, so a test can tell attempts with stored credentials from
    // those with the callback's.
    int Calls = 0;
    // The value returned to the session: false cancels the login.
    bool GoOn = true;
};

// The owner pointer is the LoginAnswers given to SetLoginCallback. Each call makes a new user name
// from the counter, "user1" and then "user2", so the script can check which answer a request
// carries.
bool AnswerLogin(void* owner, std::string& user, std::string& password) {
    auto* answers = static_cast<LoginAnswers*>(owner);
    ++answers->Calls;
    user = "user" + std::to_string(answers->Calls);
    password = "secret";
    return answers->GoOn;
}

TEST_F(RemoteSession, LoginSendsUserAndPassword) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_LOGIN).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamText("ab"), ParamText("cd")));
    }).Reply(0);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    EXPECT_TRUE(Session.Login());
    EXPECT_TRUE(Session.LoggedIn);
}

// The stored "ab" and "cd" are tried first, without asking. Only their refusal brings in the
// callback, so three login requests go with two calls: "ab", "user1", "user2".
TEST_F(RemoteSession, RefusedLoginAsksAgainUntilAccepted) {
    LoginAnswers answers;
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_LOGIN).Reply(KAVORI_REMOTEINVLOGIN, TFakeParams(6));
    Server().Expect(REQUEST_LOGIN).Check([](const TFakeRequest& r) {
        EXPECT_EQ(TextOf(r.Params.at(0)), "user1");
    }).Reply(KAVORI_REMOTEINVLOGIN, TFakeParams(6));
    Server().Expect(REQUEST_LOGIN).Check([](const TFakeRequest& r) {
        EXPECT_EQ(TextOf(r.Params.at(0)), "user2");
    }).Reply(0);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    Session.SetLoginCallback(&answers, AnswerLogin);
    StartAndConnect();
    EXPECT_TRUE(Session.Login());
    EXPECT_EQ(answers.Calls, 2);
    EXPECT_TRUE(Session.LoggedIn);
}

// Nothing is stored here, so the callback is asked before the first attempt too, and three
// refusals mean three calls. The third ends the login and the connection with it.
TEST_F(RemoteSession, ThirdRefusedLoginRaises) {
    LoginAnswers answers;
    Server().ExpectConnect(1);
    for (int i = 0; i < 3; ++i) Server().Expect(REQUEST_LOGIN).Reply(KAVORI_REMOTEINVLOGIN, TFakeParams(6));
    Session.SetLoginCallback(&answers, AnswerLogin);
    StartAndConnect();
    const auto error = EngineErrorOf([&] { Session.Login(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REMOTEINVLOGIN);
    EXPECT_EQ(error->ErrorServer, "127.0.0.1");
    // The error names the server but no user, although the callback had supplied one each time.
    EXPECT_EQ(error->ErrorUser, "");
    EXPECT_EQ(answers.Calls, 3);
    EXPECT_FALSE(Session.Connected);
    EXPECT_FALSE(Session.LoggedIn);
}

// A user without a password is not enough to try. The script has no REQUEST_LOGIN: the error is
// raised on the client, with the same code as a refusal by the server, and the session
// disconnects.
TEST_F(RemoteSession, LoginWithoutCredentialsOrCallbackRaises) {
    Server().ExpectConnect(1);
    Session.RemoteUser = "ab";  // no password
    StartAndConnect();
    const auto error = EngineErrorOf([&] { Session.Login(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REMOTEINVLOGIN);
    EXPECT_EQ(error->ErrorServer, "127.0.0.1");
    EXPECT_FALSE(Session.Connected);
}

// Cancelling is not an error: Login returns false, no login request is sent, and the connection is
// closed.
TEST_F(RemoteSession, LoginCancelledByTheCallbackEndsQuietly) {
    LoginAnswers answers{0, false};
    Server().ExpectConnect(1);
    Session.SetLoginCallback(&answers, AnswerLogin);
    StartAndConnect();
    EXPECT_FALSE(Session.Login());
    EXPECT_EQ(answers.Calls, 1);
    EXPECT_FALSE(Session.Connected);
    EXPECT_FALSE(Session.LoggedIn);
}

// Only KAVORI_REMOTEINVLOGIN leads to another attempt. Any other code, here the connection limit,
// would be the same with other credentials and is raised at once.
TEST_F(RemoteSession, LoginRefusedOtherwiseRaisesThatError) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_LOGIN).Reply(KAVORI_REMOTEMAXCONNECT, TFakeParams(6));
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    const auto error = EngineErrorOf([&] { Session.Login(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REMOTEMAXCONNECT);
    // The reply's texts are empty, so "ab" comes from the session's own RemoteUser.
    EXPECT_EQ(error->ErrorUser, "ab");
    EXPECT_FALSE(Session.Connected);
}

TEST_F(RemoteSession, LogoutSendsWithoutWaitingAndDisconnects) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_LOGIN).Reply(0);
    // There is no Reply on this expectation: a Logout that waited for an answer would not get one.
    Server().Expect(REQUEST_LOGOUT).Check([](const TFakeRequest& r) { EXPECT_TRUE(r.Params.empty()); });
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    ASSERT_TRUE(Session.Login());
    Session.Logout();
    EXPECT_FALSE(Session.LoggedIn);
    EXPECT_FALSE(Session.Connected);
    // The session is neither logged in nor connected by now, and the script has no entry left, so
    // this call must return without a request or a reconnection.
    Session.Logout();  // nothing to do
}

// A socket whose far end is already closed: the next send fails at once.
int DeadSocket() {
    // A local pair makes the failure certain. Over TCP the first send after the far end has closed
    // can still succeed, which would let the logout appear to have been sent. The descriptor
    // returned is open and passes to the caller.
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    close(ends[1]);
    return ends[0];
}

// Logout waits for no answer, so a failed send is its only sign of a lost connection. It then
// follows the usual path: reconnect with id 5 and send once more.
TEST_F(RemoteSession, LogoutThatCannotBeSentReconnectsAndSendsItAgain) {
    Server().ExpectConnect(5);
    Server().Expect(REQUEST_RECONNECT).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params.at(1), ParamValue<int32_t>(5));
    }).Reply(0);
    Server().Expect(REQUEST_LOGOUT);
    StartAndConnect();
    // Set by hand to spare the script a login; Logout acts only on a session that is logged in.
    Session.LoggedIn = true;
    Session.AttachRemoteSocket(DeadSocket());
    Session.Logout();
    EXPECT_FALSE(Session.LoggedIn);
    EXPECT_FALSE(Session.Connected);
}

// With the reconnection refused there is no way left to send the logout, and the caller gets
// KAVORI_REMOTECONNECT, not the KAVORI_REMOTENOTAUTH of the reply.
TEST_F(RemoteSession, LogoutFailingTwiceRaises) {
    Server().ExpectConnect(5);
    Server().Expect(REQUEST_RECONNECT).Reply(KAVORI_REMOTENOTAUTH, TFakeParams(6));
    StartAndConnect();
    Session.LoggedIn = true;
    Session.AttachRemoteSocket(DeadSocket());
    EXPECT_EQ(ErrorCodeOf([&] { Session.Logout(); }), KAVORI_REMOTECONNECT);
    EXPECT_FALSE(Session.Connected);
}

// ---- Error replies -------------------------------------------------------------------------------------

TEST_F(RemoteSession, ErrorReplyCarriesTheServerNameAndSixTexts) {
    Server().ExpectConnect(1);
    // The order of the texts is fixed: user, database, table, field, index, message. The message
    // of 300 characters is longer than the error takes, and 255 of them must remain.
    Server().Expect(REQUEST_ADDPASSWORD).Reply(KAVORI_OSEACCES, {ParamText("user"), ParamText("sales"),
                                                                ParamText("Orders"), ParamText("Amount"),
                                                                ParamText("ByDate"), ParamText(std::string(300, 'x'))});
    Server().Expect(REQUEST_ADDPASSWORD).Reply(KAVORI_OSEACCES, TFakeParams(6));
    StartAndConnect();
    auto error = EngineErrorOf([&] { Session.AddPassword("pw"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_OSEACCES);
    EXPECT_EQ(error->ErrorServer, "127.0.0.1");
    EXPECT_EQ(error->ErrorUser, "user");
    EXPECT_EQ(error->ErrorDatabase, "sales");
    EXPECT_EQ(error->ErrorTable, "Orders");
    EXPECT_EQ(error->ErrorField, "Amount");
    EXPECT_EQ(error->ErrorIndex, "ByDate");
    EXPECT_EQ(error->ErrorMessage, std::string(255, 'x'));

    error = EngineErrorOf([&] { Session.AddPassword("pw"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_OSEACCES);
    // The server's name is not among the six texts. The session adds it, so it is there even when
    // the texts are all empty.
    EXPECT_EQ(error->ErrorServer, "127.0.0.1");
    for (const std::string* item : {&error->ErrorUser, &error->ErrorDatabase, &error->ErrorTable, &error->ErrorField,
                                    &error->ErrorIndex, &error->ErrorMessage})
        EXPECT_EQ(*item, "");
    // An error reply is a complete answer, so the connection stays up, unlike after a drop.
    EXPECT_TRUE(Session.Connected);
}

TEST_F(RemoteSession, ErrorReplyWithoutItsTextsIsAnUnreadableReply) {
    Server().ExpectConnect(1);
    // Two texts instead of six. The reply is not padded with empty ones: KAVORI_UNCOMPRESS takes
    // the place of the KAVORI_OSEACCES it was meant to report.
    Server().Expect(REQUEST_DELPASSWORD).Reply(KAVORI_OSEACCES, TFakeParams(2));
    StartAndConnect();
    EXPECT_EQ(ErrorCodeOf([&] { Session.RemovePassword("pw"); }), KAVORI_UNCOMPRESS);
}

// ---- Passwords and options -----------------------------------------------------------------------------

TEST_F(RemoteSession, PasswordsGoToTheServer) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_ADDPASSWORD).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamText("pw")));
    }).Reply(0);
    Server().Expect(REQUEST_DELPASSWORD).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamText("pw")));
    }).Reply(0);
    Server().Expect(REQUEST_DELALLPASSWORDS).Check([](const TFakeRequest& r) { EXPECT_TRUE(r.Params.empty()); }).Reply(0);
    StartAndConnect();
    Session.AddPassword("pw");
    // A remote session keeps no copy of the password: the list stays empty after a successful
    // AddPassword.
    EXPECT_TRUE(Session.Passwords().empty());
    Session.RemovePassword("pw");
    Session.RemoveAllPasswords();
}

// Only two of the setter calls below reach the server, and each sends the full set of parameters,
// not just the changed value. Version 30300 keeps the set at five.
TEST_F(RemoteSession, ChangedOptionIsSentWhileLoggedIn) {
    Server().ExpectConnect(1, 30300);
    Server().Expect(REQUEST_LOGIN).Reply(0);
    Server().Expect(REQUEST_SESSIONPARAMS).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params.at(3), ParamValue<uint16_t>(250));
        EXPECT_EQ(r.Params.size(), 5u);
    }).Reply(0);
    Server().Expect(REQUEST_SESSIONPARAMS).Reply(KAVORI_REMOTENOTAUTH, TFakeParams(6));
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    Session.SetProgressSteps(10);  // not logged in: nothing sent
    StartAndConnect();
    ASSERT_TRUE(Session.Login());
    Session.SetLockWaitTime(250);
    Session.SetLockWaitTime(250);              // unchanged: nothing sent
    Session.SetLockProtocol(lpOptimistic);     // the server does not know it: nothing sent
    EXPECT_EQ(Session.LockProtocol, lpOptimistic);
    // The value is stored before it is sent. When the server refuses, the caller gets the error,
    // but the session keeps the 3.
    EXPECT_EQ(ErrorCodeOf([&] { Session.SetLockRetryCount(3); }), KAVORI_REMOTENOTAUTH);
    EXPECT_EQ(Session.LockRetryCount, 3);
}

// 30400 takes the lock protocol where 30300 in the test above does not, so a change of it alone is
// now worth a request.
TEST_F(RemoteSession, LockProtocolIsSentToAServerThatKnowsIt) {
    Server().ExpectConnect(1, 30400);
    Server().Expect(REQUEST_LOGIN).Reply(0);
    Server().Expect(REQUEST_SESSIONPARAMS).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params.at(4), ParamValue<uint8_t>(lpOptimistic));
    }).Reply(0);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    ASSERT_TRUE(Session.Login());
    Session.SetLockProtocol(lpOptimistic);
}

// ---- Directories -----------------------------------------------------------------------------------------

TEST_F(RemoteSession, DirectoriesAreOpenedOnTheServerAndSharedByName) {
    // One open and one close are scripted for two of each: the server sees a directory once,
    // however often the session shares it.
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_OPENDATADIR).Reply(0, {ParamValue<int32_t>(21)});
    Server().Expect(REQUEST_CLOSEDATADIR).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(21)));
    }).Reply(0);
    StartAndConnect();
    TDataDirectory* d = Session.OpenDirectory("Sales", "");
    // The name is matched without regard to case and outer blanks, so " sales " finds "Sales". The
    // path given with it plays no part: the directory found keeps its own.
    EXPECT_EQ(Session.OpenDirectory(" sales ", "/elsewhere"), d);
    EXPECT_EQ(d->UseCount, 2u);
    EXPECT_EQ(d->Name, "Sales");
    EXPECT_EQ(d->Path, "");
    EXPECT_EQ(d->GetName(), "Sales");
    EXPECT_TRUE(d->IsRemote());
    Session.CloseDirectory(d);
    // The first close only lowers the use count from 2 to 1. The request goes out with the last
    // one.
    EXPECT_EQ(Session.Directories().size(), 1u);
    Session.CloseDirectory(d);
    EXPECT_TRUE(Session.Directories().empty());
}

// The last argument of each call suppresses its request. The script holds nothing but the
// handshake, and the handle stays 0 because no server gave one.
TEST_F(RemoteSession, DirectoryWithoutRequestsSendsNothing) {
    Server().ExpectConnect(1);
    StartAndConnect();
    TDataDirectory* d = Session.OpenDirectory("Sales", "", true);
    EXPECT_EQ(d->RemoteHandle, 0);
    d->StartTransaction(true);
    d->Commit(true, false, true);
    d->Rollback(true);
    Session.CloseDirectory(d, true);
    EXPECT_TRUE(Session.Directories().empty());
}

TEST_F(RemoteSession, RefusedOpenLeavesNoDirectory) {
    Server().ExpectConnect(1);
    // The second of the six texts is the database, which is how "Sales" gets into ErrorDatabase.
    // The directory must not stay in the list, or the next open by that name would share one
    // without a server handle.
    Server().Expect(REQUEST_OPENDATADIR).Reply(KAVORI_REMOTENODB, {ParamText(""), ParamText("Sales"), {}, {}, {}, {}});
    StartAndConnect();
    const auto error = EngineErrorOf([&] { Session.OpenDirectory("Sales", ""); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REMOTENODB);
    EXPECT_EQ(error->ErrorDatabase, "Sales");
    EXPECT_TRUE(Session.Directories().empty());
}

// CloseDirectory does not throw in either case, a refusal or a connection lost twice. The calls
// are bare, so an exception would fail the test. The second open gets a new handle, 3, since the
// first directory was really removed.
TEST_F(RemoteSession, FailedCloseStillFreesTheDirectory) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_OPENDATADIR).Reply(0, {ParamValue<int32_t>(2)});
    Server().Expect(REQUEST_CLOSEDATADIR).Reply(KAVORI_REMOTENODB, TFakeParams(6));
    Server().Expect(REQUEST_OPENDATADIR).Reply(0, {ParamValue<int32_t>(3)});
    Server().Expect(REQUEST_CLOSEDATADIR).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(REQUEST_CLOSEDATADIR).Drop();
    StartAndConnect();
    Session.CloseDirectory(Session.OpenDirectory("Sales", ""));
    EXPECT_TRUE(Session.Directories().empty());
    Session.CloseDirectory(Session.OpenDirectory("Sales", ""));
    EXPECT_TRUE(Session.Directories().empty());
}

TEST_F(RemoteSession, TableExistsAsksTheServer) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_OPENDATADIR).Reply(0, {ParamValue<int32_t>(6)});
    Server().Expect(REQUEST_TABLEEXISTS).Check([](const TFakeRequest& r) {
        // The table's file name is completed on the client: "Orders" gains the extension, while
        // "Gone.dat" below has its own replaced and not doubled. The flag travels as a byte, 0 for
        // false and 1 for true.
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(6), ParamText("Orders.DAT"), ParamValue<uint8_t>(0)));
    }).Reply(0, {ParamValue<uint8_t>(1)});
    Server().Expect(REQUEST_TABLEEXISTS).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(6), ParamText("Gone.DAT"), ParamValue<uint8_t>(1)));
    }).Reply(0, {ParamValue<uint8_t>(0)});
    StartAndConnect();
    TDataDirectory* d = Session.OpenDirectory("Sales", "");
    EXPECT_TRUE(d->TableExists("Orders", false));
    EXPECT_FALSE(d->TableExists("Gone.dat", true));
}

// The client keeps its own InTransaction state beside the server's, and it changes only when the
// server has agreed. A second start is stopped by that state before it becomes a request.
TEST_F(RemoteSession, TransactionsAreRunOnTheServer) {
    Server().ExpectConnect(1);
    Server().Expect(REQUEST_OPENDATADIR).Reply(0, {ParamValue<int32_t>(6)});
    Server().Expect(REQUEST_STARTTXN).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(6)));
    }).Reply(0);
    Server().Expect(REQUEST_COMMITTXN).Check([](const TFakeRequest& r) {
        // The two arguments of Commit, true and false, follow the directory's handle in the same
        // order as 1 and 0.
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(6), ParamValue<uint8_t>(1), ParamValue<uint8_t>(0)));
    }).Reply(0);
    Server().Expect(REQUEST_STARTTXN).Reply(0);
    Server().Expect(REQUEST_ROLLBACKTXN).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(6)));
    }).Reply(0);
    Server().Expect(REQUEST_STARTTXN).Reply(KAVORI_LOCKTIMEOUT, TFakeParams(6));
    StartAndConnect();
    TDataDirectory* d = Session.OpenDirectory("Sales", "");
    d->StartTransaction();
    EXPECT_TRUE(d->InTransaction());
    d->StartTransaction();  // no nesting: nothing sent
    d->Commit(true, false);
    EXPECT_FALSE(d->InTransaction());
    d->StartTransaction();
    d->Rollback();
    EXPECT_FALSE(d->InTransaction());
    EXPECT_EQ(ErrorCodeOf([&] { d->StartTransaction(); }), KAVORI_LOCKTIMEOUT);
    // The refused start must leave the state as it was. Otherwise a later start would be taken for
    // a nested one and never sent.
    EXPECT_FALSE(d->InTransaction());
}

}  // namespace
}  // namespace kavori
