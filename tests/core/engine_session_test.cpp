/*
 * Checks the life of the engine's global session and the behaviour of single session objects:
 * options, passwords, callbacks and the directories they share. The entry point tests start and
 * stop the engine and have to leave it stopped, because library-wide objects exist only between
 * those two calls. The other tests build a TDataSession on the stack or heap and need no running
 * engine. Directories are owned by their session and counted by use, so most of those tests follow
 * a count from the first open to the last close. Remote sessions are covered only as far as the
 * error raised when no server connection exists.
 */
#include "engine/core/engine_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/records_bitmap.h"
#include "engine/expressions/exp_token.h"
#include "engine/storage/collation.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/engine_error.h"

#include "tests/common/engine_errors.h"
#include "tests/common/scratch_dir.h"

namespace kavori {
namespace {

namespace fs = std::filesystem;

using testing::ErrorCodeOf;
using testing::ScratchDir;

// Builds the form in which a session stores a folder, with one trailing delimiter. The root folder
// already ends in one, so the check keeps it from becoming "//".
std::string CurrentDirWithSlash() {
    std::string dir = fs::current_path().string();
    if (dir.back() != '/') dir += '/';
    return dir;
}

// ---- Engine entry points ----------------------------------------------------------------------

TEST(EngineEntry, NotInitializedBeforeCreateAndAfterFree) {
    // Expects that no engine is running yet, which holds in any test order only because every test
    // that starts the engine also stops it.
    EXPECT_EQ(ErrorCodeOf([] { CheckEngineInitialized(); }), KAVORI_NOTINITIALIZED);
    try {
        CheckEngineInitialized();
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below sees only the engine's own exception.
        FAIL() << "no error raised";
    } catch (const EKAVORIEngineError& e) {
        // Looks for a part of the message, so text around it does not matter.
        EXPECT_NE(std::string(e.what()).find("The database engine is not initialized"), std::string::npos)
            << e.what();
    }

    CreateEngineSession();
    TDataSession* session = CheckEngineInitialized();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->Hosted);

    CreateEngineSession();  // a second start keeps the one session
    EXPECT_EQ(CheckEngineInitialized(), session);

    FreeEngineSession();
    EXPECT_EQ(ErrorCodeOf([] { CheckEngineInitialized(); }), KAVORI_NOTINITIALIZED);
    FreeEngineSession();  // stopping a stopped engine does nothing
    EXPECT_EQ(ErrorCodeOf([] { CheckEngineInitialized(); }), KAVORI_NOTINITIALIZED);
}

TEST(EngineEntry, StartAndStopMakeAndFreeTheLibraryWideObjects) {
    // The pools and character maps are null while the engine is stopped, so code that uses them
    // has to run between start and stop.
    EXPECT_EQ(ExpTokenPool(), nullptr);
    EXPECT_EQ(RecordsBitmapPool(), nullptr);
    EXPECT_EQ(LanguageCharMaps(), nullptr);
    CreateEngineSession();
    EXPECT_NE(ExpTokenPool(), nullptr);
    EXPECT_NE(RecordsBitmapPool(), nullptr);
    EXPECT_NE(LanguageCharMaps(), nullptr);
    // Objects put into the pools are freed with them.
    TExpToken* token = NewExpToken();
    ReleaseExpToken(token);
    TRecordsBitmap* bitmap = NewRecordsBitmap();
    ReleaseRecordsBitmap(bitmap);
    TAbstractFile* file = nullptr;
    // The file is left registered on purpose: stopping the engine has to remove it, after which
    // its name is no longer found.
    ASSERT_GE(FileList().CreateFile("left_open.DAT", true, file, false), 0);
    ASSERT_NE(file, nullptr);
    FreeEngineSession();  // also frees the file still registered
    EXPECT_FALSE(FileExistsShared("left_open.DAT", true));
    EXPECT_EQ(ExpTokenPool(), nullptr);
    EXPECT_EQ(RecordsBitmapPool(), nullptr);
    EXPECT_EQ(LanguageCharMaps(), nullptr);
}

TEST(EngineEntry, FreeReleasesEverythingTheGlobalSessionHolds) {
    ScratchDir folder;
    CreateEngineSession();
    TDataSession* session = CheckEngineInitialized();
    // Gives the session one of each thing it owns: a folder, the in-memory database and a
    // password.
    session->OpenDirectory("Data", folder.Path);
    session->OpenDirectory("Memory", "");
    session->AddPassword("secret");
    FreeEngineSession();  // the leak check shows that directories and passwords went with it

    // A restart gives a fresh session with no directories.
    CreateEngineSession();
    EXPECT_TRUE(CheckEngineInitialized()->Directories().empty());
    FreeEngineSession();
}

TEST(EngineEntry, GlobalSessionCanPointElsewhereWithoutBeingFreedByTheEngine) {
    CreateEngineSession();
    TDataSession* other = nullptr;
    CreateSessionObject(other);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->Hosted);

    // Changes which session CheckEngineInitialized returns but does not hand over ownership:
    // whoever created the object still has to free it.
    SetGlobalEngineSession(other);
    EXPECT_EQ(CheckEngineInitialized(), other);
    // Stopping the engine frees only the session it created, never the other one.
    FreeEngineSession();
    EXPECT_EQ(ErrorCodeOf([] { CheckEngineInitialized(); }), KAVORI_NOTINITIALIZED);
    // Using the object after the stop shows that it is still alive.
    other->AddPassword("still usable");
    EXPECT_TRUE(other->HasPassword("still usable"));

    // Takes the pointer by reference and sets it to null, which makes a second call harmless.
    FreeSessionObject(other);
    EXPECT_EQ(other, nullptr);
    FreeSessionObject(other);  // nothing to free
}

TEST(EngineEntry, HostedFlagIsKept) {
    TDataSession* session = nullptr;
    // The second argument sets the hosted flag; left out, as in the test above, it is false.
    CreateSessionObject(session, true);
    EXPECT_TRUE(session->Hosted);
    FreeSessionObject(session);
}

// ---- Defaults and options -----------------------------------------------------------------------

TEST(SessionDefaults, EveryOptionStartsAtItsDefault) {
    TDataSession s;
    struct Case {
        const char* name;
        // One wide type holds the flags, enums and numbers alike, so a single loop can compare
        // them. The list sizes need a cast because braces do not allow narrowing from an unsigned
        // size.
        long long actual;
        long long expected;
    };
    const Case cases[] = {
        {"Hosted", s.Hosted, false},
        {"ProgressSteps", s.ProgressSteps, 20},
        {"ForceBufferFlush", s.ForceBufferFlush, false},
        {"StrictChangeDetection", s.StrictChangeDetection, false},
        {"LockRetryCount", s.LockRetryCount, 15},
        {"LockWaitTime", s.LockWaitTime, 100},
        {"LockProtocol", s.LockProtocol, lpPessimistic},
        {"Remote", s.Remote, false},
        {"SessionId", s.SessionId, 0},
        {"ServerVersion", s.ServerVersion, 0},
        {"Uncompressed", s.Uncompressed, true},
        {"Connected", s.Connected, false},
        {"LoggedIn", s.LoggedIn, false},
        {"Connecting", s.Connecting, false},
        {"RemotePort", s.RemotePort, 12005},
        {"RemoteTrace", s.RemoteTrace, false},
        {"StreamTimeout", s.StreamTimeout, 300},
        {"RecordCacheSize", s.RecordCacheSize, 16384},
        {"RecordCacheCount", s.RecordCacheCount, 8192},
        {"IndexCacheSize", s.IndexCacheSize, 16384},
        {"BlobCacheSize", s.BlobCacheSize, 32768},
        {"BlobCacheCount", s.BlobCacheCount, 8192},
        {"directories", static_cast<long long>(s.Directories().size()), 0},
        {"passwords", static_cast<long long>(s.Passwords().size()), 0},
        {"login callback", s.LoginCallback.Assigned(), false},
        {"trace callback", s.TraceCallback.Assigned(), false},
        {"directory path callback", s.DirectoryPathCallback.Assigned(), false},
        {"map directory callback", s.MapDirectoryCallback.Assigned(), false},
        {"directory flag callback", s.DirectoryFlagCallback.Assigned(), false},
        {"directory event callback", s.DirectoryEventCallback.Assigned(), false},
    };
    // A failed expectation does not end the loop, so one run names every default that has changed.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

    // PrivateDir and GetPrivateDir agree as long as a private directory is set; they part only
    // when it is empty.
    const struct {
        const char* name;
        std::string actual;
        std::string expected;
    } texts[] = {
        {"DefaultDir", s.DefaultDir, CurrentDirWithSlash()},
        {"PrivateDir", s.PrivateDir, fs::temp_directory_path().string() + "/"},
        {"GetPrivateDir", s.GetPrivateDir(), fs::temp_directory_path().string() + "/"},
        {"RemoteHost", s.RemoteHost, ""},
        {"RemoteAddress", s.RemoteAddress, "127.0.0.1"},
        {"RemoteService", s.RemoteService, ""},
        {"RemoteUser", s.RemoteUser, ""},
        {"RemotePassword", s.RemotePassword, ""},
    };
    for (const auto& t : texts) EXPECT_EQ(t.actual, t.expected) << t.name;
}

TEST(SessionOptions, ProgressIntervalIsNeverZero) {
    // The interval is 100 divided by the steps in whole numbers, with 1 as the lowest result: 3
    // steps give 33, and 1000 steps would give 0 but are raised to 1. Zero steps count as one
    // interval of 100, which also avoids a division by zero.
    const struct {
        uint16_t steps;
        uint16_t interval;
    } cases[] = {{20, 5}, {0, 100}, {3, 33}, {1000, 1}, {1, 100}, {100, 1}, {101, 1}, {65535, 1}};
    TDataSession s;
    for (const auto& c : cases) {
        s.SetProgressSteps(c.steps);
        // The step count is stored as given, even when the interval had to be adjusted.
        EXPECT_EQ(s.ProgressSteps, c.steps);
        EXPECT_EQ(s.GetProgressInterval(), c.interval) << "steps " << c.steps;
    }
}

TEST(SessionOptions, SettersStoreTheirValues) {
    TDataSession s;
    // Each value differs from the default, so a setter that did nothing would be noticed.
    s.SetForceBufferFlush(true);
    s.SetStrictChangeDetection(true);
    s.SetLockRetryCount(0);
    s.SetLockWaitTime(1);
    s.SetLockProtocol(lpOptimistic);
    // LAN mode is stored in Uncompressed, which starts as true.
    s.SetLanMode(false);
    EXPECT_TRUE(s.ForceBufferFlush);
    EXPECT_TRUE(s.StrictChangeDetection);
    EXPECT_EQ(s.LockRetryCount, 0);
    EXPECT_EQ(s.LockWaitTime, 1);
    EXPECT_EQ(s.LockProtocol, lpOptimistic);
    EXPECT_FALSE(s.Uncompressed);
}

TEST(SessionOptions, SessionTypeAndLanModeChangeOnlyWhileNotConnected) {
    TDataSession s;
    // Set by hand, since no server is involved. While it is true both setters return without a
    // change and without an error.
    s.Connected = true;
    s.SetSessionType(true);
    s.SetLanMode(false);
    EXPECT_FALSE(s.Remote);
    EXPECT_TRUE(s.Uncompressed);

    s.Connected = false;
    s.SetSessionType(true);
    s.SetLanMode(false);
    EXPECT_TRUE(s.Remote);
    EXPECT_FALSE(s.Uncompressed);
    s.SetSessionType(false);
    EXPECT_FALSE(s.Remote);
}

TEST(SessionOptions, PrivateDirIsTrimmedWithOneTrailingDelimiter) {
    // Blanks, tabs and line ends around the path go, blanks inside it stay, backslashes become
    // slashes and one delimiter closes it. A relative path such as "temp" is stored as it is, not
    // resolved against the current directory as OpenDirectory does.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"  /x/y  ", "/x/y/"},
        {"/x/y/", "/x/y/"},
        {"\t/x/y\n", "/x/y/"},
        {"/a path/with blanks inside ", "/a path/with blanks inside/"},
        {"C:\\temp\\", "C:/temp/"},
        {"temp", "temp/"},
    };
    for (const auto& c : cases) {
        TDataSession s;
        s.SetPrivateDir(c.given);
        EXPECT_EQ(s.PrivateDir, c.stored) << '"' << c.given << '"';
        EXPECT_EQ(s.GetPrivateDir(), c.stored) << '"' << c.given << '"';
    }
}

TEST(SessionOptions, EmptyPrivateDirFallsBackToTheDefaultDirectory) {
    TDataSession s;
    for (const char* empty : {"", "   "}) {
        // A real path is set first, so that the empty one is seen to replace it rather than to be
        // ignored.
        s.SetPrivateDir("/x/y");
        s.SetPrivateDir(empty);
        EXPECT_EQ(s.PrivateDir, "");
        // The fallback is worked out when the value is asked for; the stored option itself stays
        // empty.
        EXPECT_EQ(s.GetPrivateDir(), CurrentDirWithSlash());
    }
}

TEST(SessionOptions, LongPrivateDirIsNotCutAndNulRaises) {
    TDataSession s;
    // Two parts of 300 characters make 602 with the slashes. The setter only stores text, so it
    // accepts parts that OpenDirectory would refuse as too long for a file name.
    std::string longPath = "/" + std::string(300, 'p') + "/" + std::string(300, 'q');
    s.SetPrivateDir(longPath);
    EXPECT_EQ(s.PrivateDir, longPath + "/");

    // The explicit length of 4 keeps the NUL and the letter after it; without it the string would
    // end at "/x" and be a valid path.
    std::string withNul("/x\0y", 4);
    EXPECT_EQ(ErrorCodeOf([&] { s.SetPrivateDir(withNul); }), KAVORI_REMOTEINVDB);
    // A refused path leaves the earlier value in place.
    EXPECT_EQ(s.PrivateDir, longPath + "/");
}

// ---- Passwords --------------------------------------------------------------------------------

TEST(SessionPasswords, AddRemoveAndLookUp) {
    TDataSession s;
    s.AddPassword("Secret");
    s.AddPassword("Secret");  // kept once
    s.AddPassword("secret");  // case counts: a second entry
    s.AddPassword("");        // ignored
    // Entries keep the order in which they were added.
    EXPECT_EQ(s.Passwords(), (std::vector<std::string>{"Secret", "secret"}));
    EXPECT_TRUE(s.HasPassword("Secret"));
    EXPECT_TRUE(s.HasPassword("secret"));
    EXPECT_FALSE(s.HasPassword("SECRET"));
    // The empty password is never stored, so it is never found either.
    EXPECT_FALSE(s.HasPassword(""));

    s.RemovePassword("SECRET");  // no such entry
    EXPECT_EQ(s.Passwords().size(), 2u);
    s.RemovePassword("Secret");
    EXPECT_EQ(s.Passwords(), (std::vector<std::string>{"secret"}));

    // The bytes are not valid UTF-8; finding them again shows that they are compared as they
    // stand, without conversion.
    s.AddPassword("\xE9t\xE9");  // Windows-1252 bytes are kept as they are
    EXPECT_TRUE(s.HasPassword("\xE9t\xE9"));
    s.RemoveAllPasswords();
    EXPECT_TRUE(s.Passwords().empty());
    EXPECT_FALSE(s.HasPassword("secret"));
}

// ---- Callbacks --------------------------------------------------------------------------------

struct Recorder {
    // The recorder is passed as the owner of each callback. The lambdas below capture nothing, so
    // whatever they notice has to be written here through the owner pointer.
    int calls = 0;
    std::string lastText;
};

TEST(SessionCallbacks, UnassignedHooksLeaveTheirArgumentsAlone) {
    TDataSession s;
    // Both start with values that a hook clearing its arguments would change, so doing nothing can
    // be told apart from resetting.
    std::string path = "unchanged";
    bool flag = true;
    s.DoGetDirectoryPath(path);
    s.DoMapDirectory("db", path);
    s.DoGetDirectoryFlag("db", flag);
    s.DoDirectoryEvent(nullptr, 3);
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(flag);
}

TEST(SessionCallbacks, AssignedHooksReceiveTheirOwner) {
    TDataSession s;
    Recorder recorder;
    // A callback is a pair of owner and function, and the owner comes back as the first argument
    // of each call. Path and flag are passed by reference, so the hook can replace them.
    s.DirectoryPathCallback = {&recorder, [](void* owner, std::string& path) {
                                   static_cast<Recorder*>(owner)->calls++;
                                   path = "/mem/";
                               }};
    s.MapDirectoryCallback = {&recorder, [](void* owner, const std::string& name, std::string& path) {
                                  static_cast<Recorder*>(owner)->lastText = name;
                                  path = "/mapped/" + name;
                              }};
    s.DirectoryFlagCallback = {&recorder, [](void* owner, const std::string&, bool& flag) {
                                   static_cast<Recorder*>(owner)->calls++;
                                   flag = false;
                               }};
    s.DirectoryEventCallback = {&recorder, [](void* owner, TDataDirectory*, int kind) {
                                    static_cast<Recorder*>(owner)->calls += kind;
                                }};
    std::string path;
    bool flag = true;
    s.DoGetDirectoryPath(path);
    EXPECT_EQ(path, "/mem/");
    s.DoMapDirectory("sales", path);
    EXPECT_EQ(path, "/mapped/sales");
    EXPECT_EQ(recorder.lastText, "sales");
    s.DoGetDirectoryFlag("sales", flag);
    EXPECT_FALSE(flag);
    s.DoDirectoryEvent(nullptr, 6);
    // The path hook and the flag hook add 1 each and the event hook adds its kind, 6, which makes
    // 8. The mapping hook only records the name.
    EXPECT_EQ(recorder.calls, 1 + 1 + 6);
}

TEST(SessionCallbacks, LoginAndTraceSettersStoreAndClear) {
    TDataSession s;
    Recorder recorder;
    TTraceFunction trace = [](void* owner, const std::string& message) {
        static_cast<Recorder*>(owner)->lastText = message;
    };
    TLoginFunction login = [](void* owner, std::string& user, std::string& password) {
        static_cast<Recorder*>(owner)->calls++;
        user = "admin";
        password = "pw";
        return true;
    };
    s.SetTraceCallback(&recorder, trace);
    s.SetLoginCallback(&recorder, login);
    ASSERT_TRUE(s.TraceCallback.Assigned());
    ASSERT_TRUE(s.LoginCallback.Assigned());
    // Called through the stored pair, as a caller inside the library would have to do, which shows
    // that function and owner were kept together.
    s.TraceCallback.Func(s.TraceCallback.Owner, "connect");
    std::string user, password;
    // The login hook hands back the user and password through its references, and the return value
    // tells whether they were supplied.
    EXPECT_TRUE(s.LoginCallback.Func(s.LoginCallback.Owner, user, password));
    EXPECT_EQ(recorder.lastText, "connect");
    EXPECT_EQ(user, "admin");

    // A null function clears the whole pair, even with an owner given, so no pointer to that owner
    // stays behind.
    s.SetLoginCallback(&recorder, nullptr);
    s.SetTraceCallback(nullptr, nullptr);
    EXPECT_FALSE(s.LoginCallback.Assigned());
    EXPECT_FALSE(s.TraceCallback.Assigned());
    EXPECT_EQ(s.LoginCallback.Owner, nullptr);
}

// ---- Directories ------------------------------------------------------------------------------

TEST(SessionDirectories, MemoryDatabaseIsSharedWhateverTheCaseOfItsName) {
    TDataSession s;
    // Each open of the in-memory database returns the same object and raises its count by one, so
    // three opens give 3. The path of two blanks is trimmed to empty and counts as the same
    // request.
    TDataDirectory* first = s.OpenDirectory("Memory", "");
    TDataDirectory* second = s.OpenDirectory("Memory", "");
    TDataDirectory* lower = s.OpenDirectory("memory", "  ");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(lower, first);
    EXPECT_EQ(first->UseCount, 3u);
    EXPECT_EQ(first->Path, "");
    // The spelling used by the first open stays; later ones do not rename the directory.
    EXPECT_EQ(first->Name, "Memory");
    EXPECT_EQ(first->Session(), &s);
    EXPECT_EQ(first->GetName(), "");  // a local directory reports its path

    // Another name with an empty path is the default directory: a different object.
    TDataDirectory* other = s.OpenDirectory("Data", "");
    EXPECT_NE(other, first);
    EXPECT_EQ(other->Path, CurrentDirWithSlash());
    EXPECT_EQ(other->UseCount, 1u);
    EXPECT_EQ(s.Directories().size(), 2u);
}

TEST(SessionDirectories, SharedByCanonicalPathNotByName) {
    ScratchDir folder;
    fs::create_directory(folder.Path + "data");
    // Gives the folder a second path that looks unrelated as text, so it can match only if links
    // are resolved.
    fs::create_symlink(folder.Path + "data", folder.Path + "link");
    const std::string data = folder.Path + "data/";

    TDataSession s;
    TDataDirectory* base = s.OpenDirectory("Sales", data);
    EXPECT_EQ(base->Path, data);
    const std::string spellings[] = {
        folder.Path + "data",                 // no trailing delimiter
        "  " + folder.Path + "data//  ",      // blanks and a doubled delimiter
        folder.Path + "data\\",              // Windows-style delimiter
        folder.Path + "data/../data/./",      // dot segments
        folder.Path + "link",                 // symbolic link to the folder
    };
    for (const std::string& spelling : spellings) {
        // The name "Stock" differs from "Sales" each time, which shows that the name plays no part
        // in the comparison.
        EXPECT_EQ(s.OpenDirectory("Stock", spelling), base) << spelling;
    }
    // The first open and the five spellings make 6.
    EXPECT_EQ(base->UseCount, 6u);
    EXPECT_EQ(base->Name, "Sales");  // the first name stays

    // Letter case counts in a path.
    TDataDirectory* upper = s.OpenDirectory("Sales", folder.Path + "DATA");
    // The folder "DATA" was never created, yet the open registers a directory for it: a folder
    // does not have to exist to be opened.
    EXPECT_NE(upper, base);

    // "Memory" with a path is a folder like any other.
    TDataDirectory* memoryWithPath = s.OpenDirectory("MEMORY", data);
    EXPECT_EQ(memoryWithPath, base);
    EXPECT_EQ(s.Directories().size(), 2u);
}

TEST(SessionDirectories, RelativePathIsResolvedAgainstTheCurrentDirectory) {
    TDataSession s;
    // Both "." and the empty path lead to the current directory, so the two names share one
    // object.
    TDataDirectory* dot = s.OpenDirectory("Here", ".");
    TDataDirectory* byDefault = s.OpenDirectory("Default", "");
    EXPECT_EQ(dot, byDefault);
    EXPECT_EQ(dot->Path, CurrentDirWithSlash());
}

TEST(SessionDirectories, LongPathIsKeptWhole) {
    ScratchDir folder;
    // Each part of 200 characters is within the limit for a file name, while the whole path goes
    // well past 255. That separates the length of a path from the length of its parts.
    std::string deep = folder.Path + std::string(200, 'a') + "/" + std::string(200, 'b');
    TDataSession s;
    TDataDirectory* directory = s.OpenDirectory("Deep", deep);
    EXPECT_EQ(directory->Path, deep + "/");
    EXPECT_GT(directory->Path.size(), 255u);
}

TEST(SessionDirectories, UnusablePathRaises) {
    TDataSession s;
    const std::string unusable[] = {
        std::string("/x\0y", 4),                       // NUL inside
        "/" + std::string(300, 'z') + "/data",          // a component longer than a name may be
        "/" + std::string(5000, 'z'),                   // longer than any path
    };
    for (const std::string& path : unusable) {
        // Reports the length on failure, as the paths themselves are very long or contain a NUL.
        EXPECT_EQ(ErrorCodeOf([&] { s.OpenDirectory("Bad", path); }), KAVORI_REMOTEINVDB) << path.size();
    }
    // A refused open must leave no half-made entry in the list.
    EXPECT_TRUE(s.Directories().empty());

    // Without a readable current directory at creation there is no default directory: a
    // database with an empty path cannot be placed anywhere.
    s.DefaultDir.clear();
    EXPECT_EQ(ErrorCodeOf([&] { s.OpenDirectory("Data", ""); }), KAVORI_REMOTEINVDB);
    EXPECT_NE(s.OpenDirectory("Memory", ""), nullptr);  // the in-memory database needs none

    try {
        s.OpenDirectory("Bad", std::string("/x\0y", 4));
        FAIL() << "no error raised";
    } catch (const EKAVORIEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("The database name or directory is either invalid or blank"),
                  std::string::npos);
    }
}

TEST(SessionDirectories, CloseCountsDownAndFreesAtZero) {
    TDataSession s;
    TDataDirectory* memory = s.OpenDirectory("Memory", "");
    s.OpenDirectory("Memory", "");
    TDataDirectory* other = s.OpenDirectory("Data", "");

    s.CloseDirectory(memory);
    ASSERT_EQ(s.Directories().size(), 2u);
    // The first close only brings the count from 2 to 1, so the pointer can still be used here.
    EXPECT_EQ(memory->UseCount, 1u);
    s.CloseDirectory(memory);
    // The second close has freed the object and left the pointer dangling, so from here on the
    // check goes through the session's list.
    ASSERT_EQ(s.Directories().size(), 1u);
    EXPECT_EQ(s.Directories().front().get(), other);

    // Reopening after the last close makes a new directory with a count of 1.
    TDataDirectory* again = s.OpenDirectory("Memory", "");
    // The new object may get the address of the old one, so the count is compared and not the
    // pointer.
    EXPECT_EQ(again->UseCount, 1u);
    EXPECT_EQ(s.Directories().size(), 2u);
}

TEST(SessionDirectories, CloseIgnoresUnknownDirectories) {
    TDataSession s;
    TDataSession stranger;
    // Sharing stops at the session: the same name and path give each session its own object, so
    // one session must not count down the other's.
    TDataDirectory* mine = s.OpenDirectory("Memory", "");
    TDataDirectory* theirs = stranger.OpenDirectory("Memory", "");

    s.CloseDirectory(nullptr);
    s.CloseDirectory(theirs);  // belongs to another session
    EXPECT_EQ(theirs->UseCount, 1u);
    EXPECT_EQ(stranger.Directories().size(), 1u);

    // The count is unsigned, so lowering it from 0 would wrap to a huge value. The close skips
    // such a directory, which stays in the list until the session frees it.
    mine->UseCount = 0;  // a count already at 0 is left alone
    s.CloseDirectory(mine);
    EXPECT_EQ(s.Directories().size(), 1u);
    EXPECT_EQ(mine->UseCount, 0u);
}

TEST(SessionDirectories, DestroyingTheSessionFreesOpenDirectories) {
    ScratchDir folder;
    // Held by pointer so that the session can be destroyed at a chosen point, with all three
    // directories still open.
    auto s = std::make_unique<TDataSession>();
    s->OpenDirectory("One", folder.Path);
    s->OpenDirectory("Two", folder.Path + "two");
    s->OpenDirectory("Memory", "");
    s.reset();  // the leak check shows the directories went with it
}

TEST(SessionDirectories, DirectoryCountHelpers) {
    TDataSession s;
    TDataDirectory* d = s.OpenDirectory("Memory", "");
    // AddRef and Release move the count only, here 2, 1, 0 and 0 again. Reaching 0 does not free
    // the object, which is why it can still be read below; freeing is up to the session.
    d->AddRef();
    EXPECT_EQ(d->UseCount, 2u);
    d->Release();
    d->Release();
    d->Release();  // never below 0
    EXPECT_EQ(d->UseCount, 0u);
    EXPECT_FALSE(d->IsRemote());
}

TEST(SessionRemote, OperationsNeedingTheServerRaiseWithoutTouchingLocalState) {
    TDataSession s;
    // Has to come before the switch to a remote session, because afterwards AddPassword needs the
    // server and raises.
    s.AddPassword("local");
    s.SetSessionType(true);
    s.RemoteHost = "server1";
    EXPECT_EQ(ErrorCodeOf([&] { s.OpenDirectory("Sales", ""); }), KAVORI_REMOTECONNECT);
    EXPECT_EQ(ErrorCodeOf([&] { s.AddPassword("pw"); }), KAVORI_REMOTECONNECT);
    EXPECT_EQ(ErrorCodeOf([&] { s.RemovePassword("local"); }), KAVORI_REMOTECONNECT);
    EXPECT_EQ(ErrorCodeOf([&] { s.RemoveAllPasswords(); }), KAVORI_REMOTECONNECT);
    EXPECT_TRUE(s.Directories().empty());
    // None of the refused calls changed the list, not even the two that were meant to remove
    // entries.
    EXPECT_EQ(s.Passwords(), (std::vector<std::string>{"local"}));
    try {
        s.OpenDirectory("Sales", "");
    } catch (const EKAVORIEngineError& e) {
        // The error carries the host name set above, so a caller can tell which server was meant.
        EXPECT_EQ(e.ErrorServer, "server1");
    }
}

}  // namespace
}  // namespace kavori
