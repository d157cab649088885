// Database components: names, binding to sessions, opening and closing directories,
// transactions and shared directories.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components_test_support.h"

namespace kavori {
namespace {

using testing::ComponentsTest;
using testing::DatabaseErrorOf;

using DatabaseTest = ComponentsTest;

// Checks which names a database component accepts, when it may open or run a transaction, and how
// databases, sessions and shared directories let go of one another. A component made with a null
// argument joins the default session and is placed by the test, while `OpenDatabase` of a session
// hands out a temporary one that counts its references. Refusals are compared by message through
// `DatabaseErrorOf`, which gives an empty text when nothing was raised. Components local to a test
// are destroyed before the fixture shuts the session list down.
TEST_F(DatabaseTest, PathNameOnlyForATemporaryDatabase) {
    TKAVORIDatabase placed(nullptr);
    EXPECT_EQ(placed.Session(), Default);
    EXPECT_EQ(placed.SessionName(), "Default");
    EXPECT_EQ(DatabaseErrorOf([&] { placed.SetDatabaseName("\\x\\Data"); }), "Database name /x/Data is not valid.");
    EXPECT_EQ(placed.DatabaseName(), "");
    EXPECT_EQ(DatabaseErrorOf([&] { placed.Open(); }), "Database name is missing.");

    TKAVORIDatabase* temporary = Default->OpenDatabase(Dir.Path);
    EXPECT_TRUE(temporary->IsTemporary());
    EXPECT_EQ(temporary->DatabaseName(), Dir.Path);
    EXPECT_EQ(temporary->Directory(), Dir.Path);
    ASSERT_TRUE(temporary->Connected());
    EXPECT_EQ(temporary->Handle()->Path, Dir.Path);
    EXPECT_EQ(temporary->References(), 1);
    EXPECT_EQ(Default->OpenDatabase(Dir.Path), temporary);
    EXPECT_EQ(temporary->References(), 2);
}

TEST_F(DatabaseTest, DuplicateNamesInOneSession) {
    TKAVORIDatabase first(nullptr);
    first.SetDatabaseName("D");
    TKAVORIDatabase second(nullptr);
    // Names are compared without regard to case, so "d" collides with "D".
    EXPECT_EQ(DatabaseErrorOf([&] { second.SetDatabaseName("d"); }), "Database name d already exists.");

    // Both shared: allowed.
    TKAVORIDatabase sharedA(nullptr);
    TKAVORIDatabase sharedB(nullptr);
    // Sharing has to be set on both before the second gets its name, or that name would be refused
    // as a duplicate.
    sharedA.SetHandleShared(true);
    sharedB.SetHandleShared(true);
    sharedA.SetDatabaseName("S");
    sharedB.SetDatabaseName("S");
    EXPECT_EQ(sharedB.DatabaseName(), "S");

    // An unreferenced temporary database gives way; a referenced one does not.
    TKAVORIDatabase* temporary = Default->OpenDatabase(Dir.Path);
    TKAVORIDatabase third(nullptr);
    // A path is refused for a placed database as such, so the message is about a name that is not
    // valid and not about a duplicate.
    EXPECT_EQ(DatabaseErrorOf([&] { third.SetDatabaseName(Dir.Path); }),
              "Database name " + Dir.Path + " is not valid.");
    Default->CloseDatabase(temporary);  // kept open, no references
    ASSERT_EQ(Default->FindDatabase(Dir.Path), temporary);
    Default->KeepConnections = false;
    // Unlike a path, this name may also be taken by a placed database, so here the references
    // decide.
    TKAVORIDatabase* memory = Default->OpenDatabase("Memory");
    TKAVORIDatabase fourth(nullptr);
    EXPECT_EQ(DatabaseErrorOf([&] { fourth.SetDatabaseName("MEMORY"); }), "Database name MEMORY already exists.");
    // Lets the temporary database outlive its last reference, so that the lines below can still
    // look at `memory` with a count of 0.
    memory->SetKeepConnection(true);
    Default->CloseDatabase(memory);
    ASSERT_EQ(memory->References(), 0);
    fourth.SetDatabaseName("MEMORY");  // the temporary one is freed
    // `memory` points to a freed object from here on and must not be used; the name now leads to
    // the placed database.
    EXPECT_EQ(Default->FindDatabase("memory"), &fourth);
}

TEST_F(DatabaseTest, TransactionsNeedTheirState) {
    TKAVORIDatabase database(nullptr);
    database.SetDatabaseName("D");
    database.SetDirectory(Dir.Path);
    // The closed state is reported before the missing transaction. Once the database is open, the
    // same call gives the other message.
    EXPECT_EQ(DatabaseErrorOf([&] { database.Rollback(); }), "Cannot perform this operation on a closed database.");
    database.SetConnected(true);
    // Nobody activated the session; connecting the database did it.
    EXPECT_TRUE(Default->Active());
    EXPECT_EQ(DatabaseErrorOf([&] { database.Rollback(); }), "Database D has no active transaction.");
    EXPECT_EQ(DatabaseErrorOf([&] { database.Commit(); }), "Database D has no active transaction.");
    database.StartTransaction();
    EXPECT_TRUE(database.InTransaction());
    EXPECT_EQ(DatabaseErrorOf([&] { database.StartTransaction(); }), "Database D already has an active transaction.");
    // The refused second start left the first transaction running, so this commit succeeds.
    database.Commit();
    EXPECT_FALSE(database.InTransaction());
    database.StartTransaction();
    database.Rollback();
    EXPECT_FALSE(database.InTransaction());
    EXPECT_EQ(DatabaseErrorOf([&] { database.SetDirectory("/elsewhere"); }),
              "Cannot perform this operation on an open database.");
    database.SetConnected(false);
    EXPECT_FALSE(database.Connected());
}

TEST_F(DatabaseTest, NamesAndFoldersKeepForwardSlashes) {
    TKAVORIDatabase database(nullptr);
    // Backslashes are turned and the slashes at both ends are dropped: "\srv\db\" becomes
    // "srv/db", and "//" leaves nothing.
    database.SetRemoteDatabase("\\srv\\db\\");
    EXPECT_EQ(database.RemoteDatabase(), "srv/db");
    database.SetRemoteDatabase("//");
    EXPECT_EQ(database.RemoteDatabase(), "");
    database.SetDirectory("C:\\Data\\Sub");
    EXPECT_EQ(database.Directory(), "C:/Data/Sub");
    EXPECT_EQ(database.EngineVersion(), "3.24");
}

// The borrower gets no directory of its own. It opens after the lender under the same shared name
// and receives the same handle, which brings the use count to 2.
TEST_F(DatabaseTest, BorrowerAndLenderCloseInEitherOrder) {
    for (bool lenderFirst : {true, false}) {
        auto lender = std::make_unique<TKAVORIDatabase>(nullptr);
        auto borrower = std::make_unique<TKAVORIDatabase>(nullptr);
        lender->SetHandleShared(true);
        borrower->SetHandleShared(true);
        lender->SetDatabaseName("Shared");
        borrower->SetDatabaseName("Shared");
        lender->SetDirectory(Dir.Path);
        lender->Open();
        borrower->Open();
        ASSERT_EQ(borrower->Handle(), lender->Handle());
        // Kept as a plain pointer so that the count can be read after the lender is gone. It is
        // valid while one of the two still uses the directory.
        TDataDirectory* directory = lender->Handle();
        EXPECT_EQ(directory->UseCount, 2u);
        if (lenderFirst) {
            lender.reset();
            EXPECT_EQ(directory->UseCount, 1u);
            EXPECT_EQ(Default->Handle()->Directories().size(), 1u);
            borrower.reset();
        } else {
            borrower->Close();
            EXPECT_EQ(directory->UseCount, 1u);
            EXPECT_TRUE(lender->Connected());
            lender->Close();
            borrower.reset();
        }
        // Whichever closes last takes the directory off the session's list. The next pass relies
        // on this, as it opens the same folder again.
        EXPECT_TRUE(Default->Handle()->Directories().empty());
    }
}

TEST_F(DatabaseTest, SessionNameBindsAndSessionDestructionReleases) {
    // Made with `new` because the test deletes the session while `database` is still alive.
    auto* other = new TKAVORISession(nullptr);
    other->SetSessionName("Other");
    TKAVORIDatabase database(nullptr);
    database.SetDatabaseName("D");
    database.SetSessionName("other");
    EXPECT_EQ(database.Session(), other);
    // Binding to another session takes the database off the list of the one it was in.
    EXPECT_EQ(Default->FindDatabase("D"), nullptr);
    EXPECT_EQ(other->FindDatabase("d"), &database);
    database.SetDirectory(Dir.Path);
    database.Open();
    EXPECT_TRUE(other->Active());
    EXPECT_TRUE(Default->Active());
    delete other;
    // Deleting the session closed the database and cleared its session name, but the component
    // itself lives on and can be bound again.
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(database.SessionName(), "");
    // Both calls stand in the lambda, so the test leaves open which of them raises the error.
    EXPECT_EQ(DatabaseErrorOf([&] {
                  database.SetSessionName("gone");
                  database.Open();
              }),
              "Session name gone is not valid.");
}

TEST_F(DatabaseTest, LoadingRemembersConnectedUntilLoaded) {
    TKAVORIDatabase database(nullptr);
    database.BeginLoading();
    // Comes before the name and the directory, as properties may arrive in such an order while
    // loading. Connecting at once would fail for the missing name, so the wish is kept until
    // `EndLoading`.
    database.SetConnected(true);
    database.SetDatabaseName("L");
    database.SetDirectory(Dir.Path);
    EXPECT_FALSE(database.Connected());
    database.EndLoading();
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(database.Handle()->Path, Dir.Path);
}

TEST_F(DatabaseTest, DeactivatingTheSessionFreesTemporaryAndClosesPlacedDatabases) {
    TKAVORIDatabase placed(nullptr);
    placed.SetDatabaseName("P");
    placed.SetDirectory(Dir.Path);
    placed.Open();
    TKAVORIDatabase* temporary = Default->OpenDatabase("Memory");
    int events = 0;
    Default->OnDatabaseEvent = [&](TDatabaseEvent event, TKAVORIDatabase* database) {
        // Compares the address and does not look into the object, which is about to be removed.
        if (event == dbRemove && database == temporary) ++events;
    };
    // Frees the temporary database though its reference was never given back, so `temporary` must
    // not be used below. The placed one is closed but stays on the session's list.
    Default->SetActive(false);
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(placed.Connected());
    EXPECT_EQ(Default->Databases(), std::vector<TKAVORIDatabase*>{&placed});
    // `placed` leaves the session after `temporary` and `events` are gone.
    Default->OnDatabaseEvent = nullptr;
}

}  // namespace
}  // namespace kavori
