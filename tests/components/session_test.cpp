// Session components: options, names, activation of local and remote sessions, temporary
// databases and the global engine lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "components_test_support.h"
#include "core/table_builders.h"
#include "engine/core/remote_client.h"
#include "tests/common/fake_engine_server.h"

namespace kavori {
namespace {

using testing::ComponentsTest;
using testing::DatabaseErrorOf;
using testing::ErrorCodeOf;
using testing::FakeEngineServer;
using testing::ParamText;
using testing::TFakeRequest;

using SessionTest = ComponentsTest;

TEST_F(SessionTest, EngineVersionIsFixed) {
    EXPECT_EQ(Default->EngineVersion(), "3.24");
    // Assigning a version raises nothing and changes nothing.
    Default->SetEngineVersion("9.99");
    EXPECT_EQ(Default->EngineVersion(), "3.24");
}

// The accepted range ends at 100, and 0 is valid. A larger value raises no error and leaves the
// previous one in place, so 101 keeps 20 at first and keeps 0 later on.
TEST_F(SessionTest, ProgressStepsOverAHundredAreIgnored) {
    EXPECT_EQ(Default->ProgressSteps(), 20);
    Default->SetProgressSteps(101);
    EXPECT_EQ(Default->ProgressSteps(), 20);
    Default->SetProgressSteps(0);
    EXPECT_EQ(Default->ProgressSteps(), 0);
    Default->SetProgressSteps(100);
    EXPECT_EQ(Default->ProgressSteps(), 100);
    // Activation hands the stored value to the engine session. From then on the setters write
    // through to the handle at once, for the progress steps as well as for the lock wait time.
    Default->SetActive(true);
    EXPECT_EQ(Default->Handle()->ProgressSteps, 100);
    Default->SetProgressSteps(0);
    EXPECT_EQ(Default->Handle()->ProgressSteps, 0);
    Default->SetProgressSteps(101);
    EXPECT_EQ(Default->Handle()->ProgressSteps, 0);
    Default->SetLockWaitTime(7);
    EXPECT_EQ(Default->Handle()->LockWaitTime, 7);
}

// The automatic name is the component name followed by an underscore and a number, and it follows
// a later rename of the component. While it is on, a name cannot be set by hand.
TEST_F(SessionTest, AutomaticNamesComeFromTheComponentName) {
    db::TComponent form(nullptr);
    auto* session = new TKAVORISession(&form);
    session->SetName("Session1");
    session->SetAutoSessionName(true);
    EXPECT_EQ(session->SessionName(), "Session1_1");
    EXPECT_EQ(DatabaseErrorOf([&] { session->SetSessionName("x"); }),
              "Cannot perform this operation on the active auto-session.");
    session->SetName("Main");
    EXPECT_EQ(session->SessionName(), "Main_1");

    // A database placed on the form follows the automatic session.
    auto* database = new TKAVORIDatabase(&form);
    EXPECT_EQ(database->Session(), session);
    // The rule of one session per form is checked from both sides: here a second session is
    // refused beside an automatic one, and below a session cannot turn automatic while another is
    // on its form.
    EXPECT_EQ(DatabaseErrorOf([&] { new TKAVORISession(&form); }), "This auto-session already exists.");

    db::TComponent other(nullptr);
    new TKAVORISession(&other);
    auto* second = new TKAVORISession(&other);
    second->SetName("S2");
    EXPECT_EQ(DatabaseErrorOf([&] { second->SetAutoSessionName(true); }),
              "The active auto-session can be the only active session.");
}

TEST_F(SessionTest, SessionNamesAreChecked) {
    TKAVORISession unnamed(nullptr);
    // The name is checked on activation, not on construction, and a refused activation leaves the
    // session inactive. Names are compared without regard to case, so DEFAULT collides with the
    // fixture's own session.
    EXPECT_EQ(DatabaseErrorOf([&] { unnamed.SetActive(true); }), "Session name is missing.");
    EXPECT_FALSE(unnamed.Active());
    EXPECT_EQ(DatabaseErrorOf([&] { unnamed.SetSessionName("DEFAULT"); }), "Session name DEFAULT already exists.");
    // The name and the connection settings can change only while the session is inactive.
    Default->SetActive(true);
    EXPECT_EQ(DatabaseErrorOf([&] { Default->SetSessionName("Other"); }),
              "Cannot perform this operation on an active session.");
    EXPECT_EQ(DatabaseErrorOf([&] { Default->SetRemotePort(1); }),
              "Cannot perform this operation on an active session.");
}

TEST_F(SessionTest, LoadingRemembersActiveUntilLoaded) {
    TKAVORISession session(nullptr);
    session.BeginLoading();
    session.SetSessionName("Loaded");
    // Between BeginLoading and EndLoading the request is only remembered. EndLoading carries it
    // out, when the name that activation requires has been set.
    session.SetActive(true);
    EXPECT_FALSE(session.Active());
    session.EndLoading();
    EXPECT_TRUE(session.Active());
}

// Activating any other session activates the default one as well, and each has its own engine
// handle. CheckEngineInitialized returns the handle of the session that holds the lock, and the
// default's handle again once the second session is closed.
TEST_F(SessionTest, SecondSessionActivatesTheDefaultFirst) {
    TKAVORISession second(nullptr);
    second.SetSessionName("Second");
    second.SetActive(true);
    ASSERT_TRUE(Default->Active());
    ASSERT_TRUE(second.Active());
    EXPECT_NE(second.Handle(), Default->Handle());
    second.LockSession();
    EXPECT_EQ(CheckEngineInitialized(), second.Handle());
    second.UnlockSession();
    second.SetActive(false);
    EXPECT_EQ(CheckEngineInitialized(), Default->Handle());
    // A lock activates an inactive session.
    {
        TSessionLock lock(second);
        EXPECT_TRUE(second.Active());
        EXPECT_EQ(CheckEngineInitialized(), second.Handle());
    }
}

TEST_F(SessionTest, MemoryDatabaseIsTemporaryAndFreedAtItsLastCloseOnlyWithoutKeepConnections) {
    TKAVORIDatabase* memory = Default->OpenDatabase("memory");
    EXPECT_TRUE(memory->IsTemporary());
    EXPECT_EQ(memory->Directory(), "");
    EXPECT_EQ(memory->DatabaseName(), "memory");
    ASSERT_TRUE(memory->Connected());
    EXPECT_EQ(memory->Handle()->Path, "");
    // KeepConnections is still on here, so closing the last use leaves the database in the list
    // and connected.
    Default->CloseDatabase(memory);
    EXPECT_EQ(Default->FindDatabase("MEMORY"), memory);
    EXPECT_TRUE(memory->Connected());

    Default->KeepConnections = false;
    TKAVORIDatabase* folder = Default->OpenDatabase(Dir.Path);
    // Opening the same path again returns the same object and counts one more use. Two opens
    // therefore need two closes, and only the second one frees the database.
    EXPECT_EQ(Default->OpenDatabase(Dir.Path), folder);
    Default->CloseDatabase(folder);
    EXPECT_EQ(Default->FindDatabase(Dir.Path), folder);
    Default->CloseDatabase(folder);
    EXPECT_EQ(Default->FindDatabase(Dir.Path), nullptr);

    // A failing open frees the database it made.
    EXPECT_NE(ErrorCodeOf([&] { Default->OpenDatabase(Dir.Path + std::string("bad\0name", 8)); }), 0);
    // The one database left is the memory one, which was closed while connections were still being
    // kept.
    EXPECT_EQ(Default->Databases().size(), 1u);
}

TEST_F(SessionTest, PasswordsGoToTheEngineSession) {
    // The passwords live in the engine session, so adding one activates the component first.
    Default->AddPassword("pw1");
    EXPECT_TRUE(Default->Active());
    Default->AddPassword("pw2");
    Default->RemovePassword("pw1");
    EXPECT_EQ(Default->Handle()->Passwords(), std::vector<std::string>{"pw2"});
    Default->RemoveAllPasswords();
    EXPECT_TRUE(Default->Handle()->Passwords().empty());

    int asked = 0;
    // continueOpen arrives as false, so a handler has to set it to true for the open to go on.
    // Adding a password is not enough by itself.
    Default->OnPassword = [&](TKAVORISession* sender, bool& continueOpen) {
        ++asked;
        EXPECT_FALSE(continueOpen);
        sender->AddPassword("secret");
        continueOpen = true;
    };
    EXPECT_TRUE(SessionPasswordCallback(Default, nullptr));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Default->Handle()->HasPassword("secret"));
    Default->OnPassword = nullptr;
    // Without a handler there is nobody to ask, and the answer is to stop.
    EXPECT_FALSE(Default->DoPassword());
}

// Opening the cursor finds no matching password and calls SessionPasswordCallback, which reaches
// the session's OnPassword handler. If the handler adds the password and agrees to continue, the
// open succeeds; otherwise it fails with KAVORI_NOTSUFFTABLERIGHTS.
TEST_F(SessionTest, EncryptedTableOpensThroughTheSessionPasswordRoutine) {
    TKAVORIDatabase* database = Default->OpenDatabase(Dir.Path);
    TSessionLock lock(*Default);
    {
        // The maker asks for exclusive use, so it lives in its own block and is gone before the
        // cursors below open the table.
        TDataCursor maker(database->Handle());
        maker.SetTableName("Secret");
        maker.SetExclusive(true);
        std::vector<TFieldDescImage> fields{testing::MakeField(1, "Name", ftString, 0, 10)};
        std::vector<TIndexDescImage> indexes{testing::IndexDesc("", {}, false)};
        maker.CreateTable(0, 0, 1, 0, true, "pw", "", 512, fields, 0, indexes, true, nullptr, TCharSet{}, TCharSet{},
                          false);
    }
    struct Case {
        const char* name;
        bool handler;
        bool adds;
        bool goOn;
        uint16_t code;
    };
    // The second row adds the right password but declines to continue, which shows that the flag
    // decides and not the password. A code of 0 means that no error is raised.
    const Case cases[] = {
        {"handler adds and goes on", true, true, true, 0},
        {"handler stops", true, true, false, KAVORI_NOTSUFFTABLERIGHTS},
        {"neither handler nor dialog", false, false, false, KAVORI_NOTSUFFTABLERIGHTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A password left from the round before would open the table without any question, and the
        // handler would not be called.
        Default->RemoveAllPasswords();
        int asked = 0;
        // The old handler refers to variables of its own round, so it must be gone before the
        // round that runs without one.
        Default->OnPassword = nullptr;
        if (c.handler)
            Default->OnPassword = [&](TKAVORISession* sender, bool& continueOpen) {
                ++asked;
                if (c.adds) sender->AddPassword("pw");
                continueOpen = c.goOn;
            };
        TDataCursor cursor(database->Handle());
        cursor.SetTableName("Secret");
        cursor.SetPasswordCallback(Default, SessionPasswordCallback);
        EXPECT_EQ(ErrorCodeOf([&] { cursor.Open(); }), c.code);
        // The handler is asked once per open, whether it agrees or not.
        EXPECT_EQ(asked, c.handler ? 1 : 0);
        EXPECT_EQ(cursor.IsOpen(), c.code == 0);
    }
}

// ---- Remote sessions ---------------------------------------------------------------------

TEST_F(SessionTest, RemoteLoginSendsTheUserTheEventSet) {
    // The script follows the conversation in order: connect, login, session parameters after a
    // successful login, and logout when the session is closed. The server must be running before
    // SetActive, which makes the connection.
    FakeEngineServer server;
    server.ExpectConnect(3);
    server.Expect(REQUEST_LOGIN)
        .Check([](const TFakeRequest& r) {
            // The count is asserted first because a failed ASSERT leaves the lambda, so the
            // parameters are not read past their end.
            ASSERT_EQ(r.Params.size(), 2u);
            EXPECT_EQ(r.Params[0], ParamText("fred"));
            EXPECT_EQ(r.Params[1], ParamText("pw"));
        })
        .Reply(0);
    server.Expect(REQUEST_SESSIONPARAMS).Reply(0);
    server.Expect(REQUEST_LOGOUT);
    server.Start();

    TKAVORISession remote(nullptr);
    remote.SetSessionName("Remote");
    remote.SetSessionType(stRemote);
    remote.SetRemotePort(server.Port());
    remote.SetRemoteUser("ignored");
    std::vector<std::string> trace;
    remote.OnRemoteTrace = [&](TKAVORISession*, const std::string& line) { trace.push_back(line); };
    // The event receives the configured remote user as a proposal and may replace it. The server
    // expects "fred", so the values sent are the ones the handler leaves behind. Unlike
    // continueOpen in the password event, continueLogin arrives as true.
    remote.OnRemoteLogin = [](TKAVORISession*, std::string& user, std::string& password, bool& continueLogin) {
        EXPECT_EQ(user, "ignored");
        EXPECT_TRUE(continueLogin);
        user = "fred";
        password = "pw";
    };
    remote.SetActive(true);
    ASSERT_TRUE(remote.Active());
    EXPECT_TRUE(remote.Handle()->LoggedIn);
    EXPECT_TRUE(remote.Handle()->Uncompressed);
    // The login callback does not stay on the engine session once activation is over.
    EXPECT_FALSE(remote.Handle()->LoginCallback.Assigned());
    // Closing the session sends the logout, the last step of the script, so the wait for the
    // server comes after it.
    remote.SetActive(false);
    EXPECT_TRUE(server.WaitFinished());
    server.Stop();
    EXPECT_THAT(server.Problems(), ::testing::IsEmpty());
}

TEST_F(SessionTest, CancelledRemoteLoginLeavesTheSessionInactive) {
    FakeEngineServer server;
    // No login request is scripted: the handler declines after the connection is made but before
    // any user or password is sent.
    server.ExpectConnect(4);
    server.Start();
    TKAVORISession remote(nullptr);
    remote.SetSessionName("Remote");
    remote.SetSessionType(stRemote);
    remote.SetRemotePort(server.Port());
    remote.OnRemoteLogin = [](TKAVORISession*, std::string&, std::string&, bool& continueLogin) {
        continueLogin = false;
    };
    // Declining is not silent. Activation raises KAVORI_REMOTENOLOGIN, and the session stays
    // inactive.
    EXPECT_EQ(ErrorCodeOf([&] { remote.SetActive(true); }), KAVORI_REMOTENOLOGIN);
    EXPECT_FALSE(remote.Active());
    EXPECT_TRUE(server.WaitFinished());
    server.Stop();
    EXPECT_THAT(server.Problems(), ::testing::IsEmpty());
}

TEST_F(SessionTest, RemoteSessionWithoutServerStaysInactive) {
    TKAVORISession remote(nullptr);
    remote.SetSessionName("Remote");
    remote.SetSessionType(stRemote);
    remote.SetRemotePort(1);  // nobody listens there
    EXPECT_EQ(ErrorCodeOf([&] { remote.SetActive(true); }), KAVORI_REMOTECONNECT);
    EXPECT_FALSE(remote.Active());
    // The default session was activated before the connection was tried, and the failure does not
    // undo that. The engine's current session is the default one, not the session that failed.
    EXPECT_TRUE(Default->Active());
    EXPECT_EQ(CheckEngineInitialized(), Default->Handle());
}

// ---- Engine lock -------------------------------------------------------------------------

TEST_F(SessionTest, NestedLocksHoldTheEngineUntilTheOutermostUnlock) {
    // The lock belongs to the whole engine, not to one session: the worker locks a different
    // session and still has to wait. It also nests, so two LockSession calls by one thread need
    // two unlocks before another thread gets in.
    TKAVORISession other(nullptr);
    other.SetSessionName("Other");
    other.SetActive(true);
    Default->LockSession();
    Default->LockSession();
    EXPECT_EQ(CheckEngineInitialized(), Default->Handle());

    std::atomic<bool> entered{false};
    // A plain pointer is enough, because the worker writes it and this thread reads it only after
    // join.
    TDataSession* currentInside = nullptr;
    std::thread worker([&] {
        TSessionLock lock(other);
        currentInside = CheckEngineInitialized();
        entered = true;
    });
    Default->UnlockSession();  // the inner level: the worker keeps waiting
    // The pause gives the worker time to reach its lock. If the inner unlock had released the
    // engine, the worker would get in now and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    EXPECT_EQ(CheckEngineInitialized(), Default->Handle());
    // This unlock has to come before join; the worker cannot finish while the engine is held, and
    // both threads would wait forever.
    Default->UnlockSession();
    worker.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(currentInside, other.Handle());
}

}  // namespace
}  // namespace kavori
