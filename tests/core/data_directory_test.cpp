/*
 * Exercises a table directory through gtest: how it shares, creates, renames, deletes and frees
 * tables, and how one transaction spans the tables open in it. The fixture opens one scratch
 * folder through two sessions of the same process, so a test can act on `directory` and check the
 * outcome through `other` or on the files themselves. Refusals come in two forms that the
 * assertions keep apart: a negated code returned by the call, or an error raised and turned into
 * its positive code by ErrorCodeOf. The transaction tests add two tables that stay open for the
 * whole test. The closing tests cover statements and cursors, which a directory lists and frees
 * when its session was built with `true`.
 */
#include "engine/core/data_directory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <string>

#include "engine/expressions/sql_query.h"
#include "tests/common/fake_query.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::AppendRecord;
using testing::ErrorCodeOf;
using testing::FileSize;
using testing::MakeTable;
using testing::QtyIndexDesc;
using testing::ScratchDir;
using testing::TryLocksWithoutWaiting;
using testing::UnitDefinition;

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both sessions use the same name and path but get directories of their own, with separate
        // table objects, so their locks conflict as those of two users would.
        directory = session.OpenDirectory("db", dir.Path);
        other = otherSession.OpenDirectory("db", dir.Path);
    }

    // Declared before the sessions because members are destroyed in reverse order: the sessions go
    // first, while their folder still exists.
    ScratchDir dir;
    TDataSession session;
    TDataSession otherSession;  // a second user of the same folder in this process
    TDataDirectory* directory = nullptr;
    TDataDirectory* other = nullptr;
};

// Four spellings of one name, differing in case, extension and surrounding blanks, must lead to
// the same table object, whose open count decides when it leaves the list.
TEST_F(DirectoryTest, OpensShareOneTableUntilTheLastClose) {
    MakeTable(*directory, "unit");
    // MakeTable leaves nothing open, so the counts below start from zero.
    EXPECT_TRUE(directory->Tables().empty());

    TDataTable* tables[4] = {};
    const char* names[4] = {"unit", "UNIT.dat", " Unit ", "unit.DAT"};
    // Of the flags after the pointer, the first asks for exclusive use, the second marks a clone,
    // the third picks the in-memory table, and the last two together decide whether the open is
    // counted.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(directory->OpenTable(names[i], tables[i], false, false, false, false, false, false), 0);
    for (TDataTable* t : tables) EXPECT_EQ(t, tables[0]);
    ASSERT_EQ(directory->Tables().size(), 1u);
    EXPECT_EQ(tables[0]->GetOpenCount(), 4);
    EXPECT_EQ(tables[0]->GetCountedOpens(), 4);
    EXPECT_TRUE(tables[0]->DataFile().IsOpen);

    // Three of the four opens are given back here, taking the count from 4 to 1, so the table
    // stays listed and its data file open. The fourth close, below the loop, brings it to 0.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(directory->CloseTable(tables[0], false, false, false), 0);
        ASSERT_EQ(directory->Tables().size(), 1u);
        EXPECT_TRUE(tables[0]->DataFile().IsOpen);
    }
    ASSERT_EQ(directory->CloseTable(tables[0], false, false, false), 0);
    EXPECT_TRUE(directory->Tables().empty());
    // Nothing of the process holds the files any more: deleting them is allowed.
    EXPECT_EQ(directory->DeleteTable("unit", false), 0);
    EXPECT_FALSE(dir.Has("unit.DAT"));
}

// The counted opens move only when the last two flags are equal, both on opening and on closing.
// Opening with (true, false) gives 1 open and 0 counted, then (true, true) gives 2 and 1. Closing
// with (true, true) takes the counted one back, and closing with (true, false) ends the last open
// without touching that count.
TEST_F(DirectoryTest, CountedOpensOnlyWhenResultAndLiveAgree) {
    MakeTable(*directory, "unit");
    TDataTable* t = nullptr;
    ASSERT_EQ(directory->OpenTable("unit", t, false, false, false, false, true, false), 0);
    EXPECT_EQ(t->GetCountedOpens(), 0);
    ASSERT_EQ(directory->OpenTable("unit", t, false, false, false, false, true, true), 0);
    EXPECT_EQ(t->GetCountedOpens(), 1);
    EXPECT_EQ(t->GetOpenCount(), 2);
    ASSERT_EQ(directory->CloseTable(t, false, true, true), 0);
    // Reading the table after a close is valid here because the uncounted open still holds it.
    EXPECT_EQ(t->GetCountedOpens(), 0);
    ASSERT_EQ(directory->CloseTable(t, false, true, false), 0);
    EXPECT_TRUE(directory->Tables().empty());
}

TEST_F(DirectoryTest, InMemoryAndDiskTablesOfOneNameAreDifferent) {
    MakeTable(*directory, "unit");
    // The last argument makes this one in memory. It can take the name of the table on disk
    // because the two kinds are looked up separately.
    MakeTable(*directory, "unit", false, true);
    EXPECT_TRUE(directory->TableExists("unit", false));
    EXPECT_TRUE(directory->TableExists("unit", true));

    TDataTable* disk = nullptr;
    TDataTable* memory = nullptr;
    ASSERT_EQ(directory->OpenTable("unit", disk, false, false, false, false, false, false), 0);
    ASSERT_EQ(directory->OpenTable("unit", memory, false, false, true, false, false, false), 0);
    EXPECT_NE(disk, memory);
    EXPECT_TRUE(memory->IsInMemory());
    EXPECT_FALSE(disk->IsInMemory());
    EXPECT_EQ(directory->Tables().size(), 2u);
    EXPECT_EQ(directory->CloseTable(disk, false, false, false), 0);
    EXPECT_EQ(directory->CloseTable(memory, false, false, false), 0);
    // The flag picks which of the two goes: the table on disk has to survive this, as the last
    // check shows.
    EXPECT_EQ(directory->DeleteTable("unit", true), 0);
    EXPECT_FALSE(directory->TableExists("unit", true));
    EXPECT_TRUE(directory->TableExists("unit", false));
}

// A request is refused when either side is exclusive, unless the second open is a clone. A clone
// gets through in both directions: exclusive on top of a shared open, and shared on top of an
// exclusive one.
TEST_F(DirectoryTest, ExclusiveRequestsConflictUnlessCloned) {
    MakeTable(*directory, "unit");
    struct Case {
        bool firstExclusive;
        bool secondExclusive;
        bool clone;
        int32_t expected;
    };
    const Case cases[] = {
        {false, false, false, 0},
        {true, false, false, -KAVORI_OSEACCES},
        {false, true, false, -KAVORI_OSEACCES},
        {true, true, false, -KAVORI_OSEACCES},
        {false, true, true, 0},
        {true, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.firstExclusive << c.secondExclusive << c.clone);
        TDataTable* first = nullptr;
        TDataTable* second = nullptr;
        ASSERT_EQ(directory->OpenTable("unit", first, c.firstExclusive, false, false, false, false, false), 0);
        EXPECT_EQ(directory->OpenTable("unit", second, c.secondExclusive, c.clone, false, false, false, false),
                  c.expected);
        // A refused open must not leave its mark on the count, or the table would stay listed
        // after the first user's close.
        EXPECT_EQ(first->GetOpenCount(), c.expected == 0 ? 2 : 1);
        // Only a granted second open has a close owed to it. One close too many would take away
        // the first user's open.
        if (c.expected == 0) {
            EXPECT_EQ(directory->CloseTable(second, false, false, false), 0);
        }
        EXPECT_EQ(directory->CloseTable(first, false, false, false), 0);
        // An empty list after each row shows that its opens and closes balanced, so the next row
        // starts afresh.
        EXPECT_TRUE(directory->Tables().empty());
    }
}

// A missing file is raised with the positive code, unlike a sharing conflict, which is returned
// negated. The caller's pointer stays null and no half-opened table remains listed.
TEST_F(DirectoryTest, OpenTableOfAMissingTableRaisesAndKeepsNothing) {
    TDataTable* t = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { directory->OpenTable("nothing", t, false, false, false, false, false, false); }),
              KAVORI_OSENOENT);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(directory->Tables().empty());
}

// Creating, renaming and deleting are refused by a returned code as long as the table is listed,
// whichever spelling of its name is used.
TEST_F(DirectoryTest, TableOperationsRefusedWhileOpen) {
    MakeTable(*directory, "unit");
    TDataTable* t = nullptr;
    ASSERT_EQ(directory->OpenTable("unit", t, false, false, false, false, false, false), 0);
    TDataTable* made = nullptr;
    EXPECT_EQ(directory->CreateTable("UNIT", UnitDefinition(), made, false, false), -KAVORI_OSEACCES);
    EXPECT_EQ(directory->RenameTable("unit", "stock", false, false), -KAVORI_OSEACCES);
    EXPECT_EQ(directory->DeleteTable("unit.dat", false), -KAVORI_OSEACCES);
    EXPECT_TRUE(dir.Has("unit.DAT"));

    // This table knows the directory but was never opened through it. CloseTable reports it as not
    // found, and a null pointer gets the same answer.
    TDataTable stranger(directory);
    EXPECT_EQ(directory->CloseTable(&stranger, false, false, false), -KAVORI_OSENOENT);
    EXPECT_EQ(directory->CloseTable(nullptr, false, false, false), -KAVORI_OSENOENT);
    // The one real open is still there to be closed, so none of the refused calls above used it
    // up.
    EXPECT_EQ(directory->CloseTable(t, false, false, false), 0);
}

// CreateTable hands back the new table already open and exclusive, so others get in only after the
// creator closes it.
TEST_F(DirectoryTest, CreatedTableIsLeftOpenExclusively) {
    TDataTable* t = nullptr;
    // The definition with BLOB fields is used so that the third file, .BLB, has to appear as well.
    ASSERT_EQ(directory->CreateTable("unit", UnitDefinition(true), t, false, false), 0);
    EXPECT_EQ(t->GetOpenCount(), 1);
    EXPECT_TRUE(t->IsExclusive());
    TDataTable* again = nullptr;
    EXPECT_EQ(directory->OpenTable("unit", again, false, false, false, false, false, false), -KAVORI_OSEACCES);
    ASSERT_EQ(directory->CloseTable(t, false, false, false), 0);
    EXPECT_TRUE(dir.Has("unit.DAT"));
    EXPECT_TRUE(dir.Has("unit.IDX"));
    EXPECT_TRUE(dir.Has("unit.BLB"));

    // The files are whole: a shared open passes every header check.
    ASSERT_EQ(directory->OpenTable("unit", t, false, false, false, false, false, false), 0);
    EXPECT_NO_THROW(t->CheckHeaders());
    EXPECT_FALSE(t->WasIndexMissing());
    EXPECT_EQ(t->GetFieldCount(), 4);
    EXPECT_EQ(directory->CloseTable(t, false, false, false), 0);
}

TEST_F(DirectoryTest, FailedCreateLeavesNoFiles) {
    TTableDefinition def = UnitDefinition();
    // Two secondary indexes of one name.
    TIndexDescImage index = QtyIndexDesc();
    // Entry 0 is an empty placeholder and the secondary indexes start at entry 1, which is why the
    // array has three entries while the count below is 2.
    def.Indexes = {TIndexDescImage{}, index, index};
    def.SecondaryIndexCount = 2;
    TDataTable* t = nullptr;
    // The error must leave no trace: neither a listed table nor a data or index file, since a
    // leftover .DAT would make the table seem to exist.
    EXPECT_EQ(ErrorCodeOf([&] { directory->CreateTable("unit", def, t, false, false); }), KAVORI_INDEXEXISTS);
    EXPECT_TRUE(directory->Tables().empty());
    EXPECT_FALSE(dir.Has("unit.DAT"));
    EXPECT_FALSE(dir.Has("unit.IDX"));
    EXPECT_FALSE(directory->TableExists("unit", false));
}

TEST_F(DirectoryTest, RenameMovesEveryFileAndRefusesToReplace) {
    MakeTable(*directory, "unit", true);
    ASSERT_EQ(directory->RenameTable("unit", "stock", false, false), 0);
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
        EXPECT_FALSE(dir.Has(std::string("unit") + ext)) << ext;
        EXPECT_TRUE(dir.Has(std::string("stock") + ext)) << ext;
    }

    // Made without BLOB fields on purpose. With no unit.BLB in the way, the last check can tell
    // whether stock's BLOB file was moved although the rename as a whole was refused.
    MakeTable(*directory, "unit");
    // A table of the new name exists: nothing moves.
    EXPECT_EQ(ErrorCodeOf([&] { directory->RenameTable("stock", "unit", false, false); }), KAVORI_OSUNKNOWN);
    EXPECT_TRUE(dir.Has("stock.DAT"));
    EXPECT_TRUE(dir.Has("stock.IDX"));
    EXPECT_TRUE(dir.Has("stock.BLB"));
    EXPECT_FALSE(dir.Has("unit.BLB"));
}

TEST_F(DirectoryTest, RenameRefusedPartWayMovesTheFilesBack) {
    MakeTable(*directory, "unit", true);
    // Someone holds the BLOB file alone: the data and index files move first, then the BLOB
    // file is refused.
    TFileHandler holder;
    holder.FileName = dir.Path + "unit.BLB";
    holder.Open();
    EXPECT_EQ(ErrorCodeOf([&] { directory->RenameTable("unit", "stock", false, false); }), KAVORI_OSEACCES);
    holder.Close();
    // For .DAT and .IDX this shows that the files already moved came back. For .BLB it shows that
    // the refused file stayed where it was.
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
        EXPECT_TRUE(dir.Has(std::string("unit") + ext)) << ext;
        EXPECT_FALSE(dir.Has(std::string("stock") + ext)) << ext;
    }
}

// The last argument of RenameTable selects the in-memory tables. The old name has to disappear and
// the new one must open like any other table.
TEST_F(DirectoryTest, InMemoryTablesRenameWithinTheDirectory) {
    MakeTable(*directory, "unit", false, true);
    ASSERT_EQ(directory->RenameTable("unit", "stock", false, true), 0);
    EXPECT_FALSE(directory->TableExists("unit", true));
    EXPECT_TRUE(directory->TableExists("stock", true));
    TDataTable* t = nullptr;
    ASSERT_EQ(directory->OpenTable("stock", t, false, false, true, false, false, false), 0);
    EXPECT_EQ(directory->CloseTable(t, false, false, false), 0);
    EXPECT_EQ(directory->DeleteTable("stock", true), 0);
}

TEST_F(DirectoryTest, BackupRenameReplacesOlderBackups) {
    MakeTable(*directory, "unit", true);
    MakeTable(*directory, "old");
    // With the backup flag the files get the extensions .DBK, .IBK and .BBK. The live table "unit"
    // therefore does not stand in the way, although a plain rename to its name would be refused.
    ASSERT_EQ(directory->RenameTable("old", "unit", true, false), 0);
    EXPECT_TRUE(dir.Has("unit.DBK"));
    EXPECT_TRUE(dir.Has("unit.IBK"));
    EXPECT_FALSE(dir.Has("unit.BBK"));  // that table has no BLOB file
    // Taken before the second backup overwrites the file, so that the sizes can be compared.
    const int64_t oldSize = FileSize(dir.Path + "unit.DBK");

    // Source and target share one name, which works because only the extensions change. The older
    // unit.DBK and unit.IBK are replaced instead of causing a refusal, and the live table is gone
    // afterwards.
    ASSERT_EQ(directory->RenameTable("unit", "unit", true, false), 0);
    EXPECT_FALSE(dir.Has("unit.DAT"));
    EXPECT_TRUE(dir.Has("unit.BBK"));
    EXPECT_NE(FileSize(dir.Path + "unit.DBK"), oldSize);  // four fields now, three before
    EXPECT_FALSE(directory->TableExists("unit", false));
}

// A lost index file does not block the deletion, but a missing data file does: the second call
// raises an error because no unit.DAT is left.
TEST_F(DirectoryTest, DeleteRemovesTheFilesAndToleratesAMissingIndex) {
    MakeTable(*directory, "unit", true);
    std::filesystem::remove(dir.Path + "unit.IDX");
    EXPECT_EQ(directory->DeleteTable("Unit", false), 0);
    EXPECT_FALSE(dir.Has("unit.DAT"));
    EXPECT_FALSE(dir.Has("unit.BLB"));
    EXPECT_EQ(ErrorCodeOf([&] { directory->DeleteTable("unit", false); }), KAVORI_OSENOENT);
}

TEST_F(DirectoryTest, TableExistsForcesTheDataExtension) {
    MakeTable(*directory, "unit");
    EXPECT_TRUE(directory->TableExists("unit", false));
    EXPECT_TRUE(directory->TableExists("unit.dat", false));
    EXPECT_TRUE(directory->TableExists("UNIT.DAT", false));
    // Two extensions do not collapse into one, so this asks for a different table from "unit".
    EXPECT_FALSE(directory->TableExists("unit.dat.dat", false));
    EXPECT_FALSE(directory->TableExists("unit", true));
    EXPECT_FALSE(directory->TableExists("stock", false));
}

TEST_F(DirectoryTest, TempTableNamesUseTheThreadIdAndTheFirstFreeCounter) {
    // The name starts with at most five characters of the calling thread's id. A thread id of
    // 1234567 gives the prefix 12345, so the first name is 123450.DAT.
    const std::string prefix = std::to_string(gettid()).substr(0, 5);
    EXPECT_EQ(directory->GetTempTableName(false), prefix + "0.DAT");
    MakeTable(*directory, prefix + "0");
    MakeTable(*directory, prefix + "1.DAT");
    // Counters 0 and 1 are taken on disk, so 2 is the first free one. The in-memory tables have
    // names of their own, which is why the next line gets 0 again.
    EXPECT_EQ(directory->GetTempTableName(false), prefix + "2.DAT");
    EXPECT_EQ(directory->GetTempTableName(true), prefix + "0.DAT");
}

// ---- Transactions -------------------------------------------------------------------------------

class TransactionTest : public DirectoryTest {
protected:
    void SetUp() override {
        // The base has to run first because it sets `directory`, which the lines below use.
        DirectoryTest::SetUp();
        MakeTable(*directory, "unit");
        MakeTable(*directory, "stock", true);
        ASSERT_EQ(directory->OpenTable("unit", unit, false, false, false, false, false, false), 0);
        ASSERT_EQ(directory->OpenTable("stock", stock, false, false, false, false, false, false), 0);
        // A refused lock now fails at once, so tests that expect a refusal do not sit through the
        // retries.
        TryLocksWithoutWaiting(*unit);
        TryLocksWithoutWaiting(*stock);
    }
    void TearDown() override {
        // The pointers may still be null here, since gtest runs TearDown even when an ASSERT ended
        // SetUp early. A test that closes one of these tables itself must open it again into the
        // same member.
        if (unit) directory->CloseTable(unit, false, false, false);
        if (stock) directory->CloseTable(stock, false, false, false);
    }

    TDataTable* unit = nullptr;
    TDataTable* stock = nullptr;
};

TEST_F(TransactionTest, RollbackForgetsEverythingWrittenInTheTransaction) {
    const int64_t sizeBefore = FileSize(dir.Path + "unit.DAT");
    const int32_t counterBefore = unit->GetDataChangeCounter();
    directory->StartTransaction();
    EXPECT_TRUE(directory->InTransaction());
    EXPECT_TRUE(unit->InTransaction());
    EXPECT_TRUE(unit->HoldsTransactionLock());
    // The three records count in the table at once, but the file must not grow: until the commit
    // they exist only in this user's memory.
    for (int i = 0; i < 3; ++i) AppendRecord(*unit, i);
    unit->WriteBuffers({.ForceData = true, .ForceIndex = true});  // inside: headers only marked
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 3);
    EXPECT_EQ(FileSize(dir.Path + "unit.DAT"), sizeBefore);

    directory->Rollback();
    EXPECT_FALSE(directory->InTransaction());
    EXPECT_FALSE(unit->InTransaction());
    EXPECT_FALSE(unit->HoldsTransactionLock());
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 0);
    EXPECT_EQ(unit->GetRecordCount(), 0);
    // The change counter goes back too, so the undone writes do not show as a change of the table.
    EXPECT_EQ(unit->GetDataChangeCounter(), counterBefore);
    EXPECT_EQ(unit->DataFile().CachedRecordCount(), 0u);

    // Closed and opened again, the table is as it was.
    ASSERT_EQ(directory->CloseTable(unit, false, false, false), 0);
    // Opened into the member again so that TearDown closes the right table.
    ASSERT_EQ(directory->OpenTable("unit", unit, false, false, false, false, false, false), 0);
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 0);
    EXPECT_NO_THROW(unit->CheckHeaders());
}

TEST_F(TransactionTest, RollbackKeepsTheCachesOfTablesTheTransactionLeftAlone) {
    // Both tables written and warm before the transaction.
    for (TDataTable* t : {unit, stock}) {
        for (int i = 0; i < 3; ++i) AppendRecord(*t, i);
        t->WriteBuffers({});
        // Without three cached records here, the later checks for 3 and 0 would prove nothing
        // about the rollback.
        ASSERT_EQ(t->DataFile().CachedRecordCount(), 3u);
    }
    // Nothing changed: every cache stays as it was.
    directory->StartTransaction();
    directory->Rollback();
    EXPECT_EQ(unit->DataFile().CachedRecordCount(), 3u);
    EXPECT_EQ(stock->DataFile().CachedRecordCount(), 3u);

    // Only unit changed: its cache goes with the change, stock keeps its own.
    directory->StartTransaction();
    // Once a table has changed, its whole cache is dropped: the new record goes, and so do the
    // three good ones, which can be read again from the file. The record count returns from 4 to
    // 3.
    AppendRecord(*unit, 9);
    directory->Rollback();
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 3);
    EXPECT_EQ(unit->DataFile().CachedRecordCount(), 0u);
    EXPECT_EQ(stock->DataFile().CachedRecordCount(), 3u);
    EXPECT_NO_THROW(unit->CheckHeaders());
}

TEST_F(TransactionTest, CommitWritesEveryTableAndEndsTheTransaction) {
    directory->StartTransaction();
    AppendRecord(*unit, 7);
    AppendRecord(*stock, 8);
    AppendRecord(*stock, 9);
    // The first argument says that the commit also ends the transaction, which releases the
    // transaction locks along with the write locks.
    directory->Commit(true, false);
    EXPECT_FALSE(directory->InTransaction());
    for (TDataTable* t : {unit, stock}) {
        EXPECT_FALSE(t->InTransaction());
        EXPECT_FALSE(t->HoldsTransactionLock());
        EXPECT_FALSE(t->HoldsWriteLock());
    }

    // Another user sees the committed records.
    TDataTable* seen = nullptr;
    ASSERT_EQ(other->OpenTable("stock", seen, false, false, false, false, false, false), 0);
    EXPECT_EQ(seen->GetPhysicalRecordCount(), 2);
    EXPECT_EQ(seen->GetRecordCount(), 2);
    EXPECT_NO_THROW(seen->CheckHeaders());
    ASSERT_EQ(other->CloseTable(seen, false, false, false), 0);

    // A rollback afterwards has nothing to undo.
    directory->Rollback();
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 1);
}

// After such a commit the two levels disagree: the directory is no longer in a transaction, yet
// its tables still are and keep their transaction locks. The write locks are released either way.
TEST_F(TransactionTest, CommitWithoutEndKeepsTheTablesInTheirTransaction) {
    directory->StartTransaction();
    AppendRecord(*unit, 1);
    directory->Commit(false, true);
    EXPECT_FALSE(directory->InTransaction());
    EXPECT_TRUE(unit->InTransaction());
    EXPECT_TRUE(unit->HoldsTransactionLock());
    EXPECT_FALSE(unit->HoldsWriteLock());

    // Starting again changes nothing for the tables already in it.
    directory->StartTransaction();
    AppendRecord(*unit, 2);
    // Two records were appended, but the first was already committed. The rollback undoes the
    // second alone, so the count goes from 2 to 1.
    directory->Rollback();
    EXPECT_FALSE(unit->InTransaction());
    EXPECT_FALSE(unit->HoldsTransactionLock());
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 1);  // what the first commit wrote stays
}

// Transactions do not nest. The second start neither discards the record written so far nor asks
// for a second rollback.
TEST_F(TransactionTest, StartingTwiceDoesNothing) {
    directory->StartTransaction();
    AppendRecord(*unit, 1);
    directory->StartTransaction();
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 1);
    directory->Rollback();
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 0);
}

TEST_F(TransactionTest, TableOpenedDuringTheTransactionJoinsAndStaysUntilItEnds) {
    MakeTable(*directory, "late");
    directory->StartTransaction();
    TDataTable* late = nullptr;
    ASSERT_EQ(directory->OpenTable("late", late, false, false, false, false, false, false), 0);
    EXPECT_TRUE(late->InTransaction());
    AppendRecord(*late, 5);
    ASSERT_EQ(directory->CloseTable(late, false, false, false), 0);
    // The two tables of the fixture and the late one, which has no opens left but still holds
    // changes that are not yet committed.
    EXPECT_EQ(directory->Tables().size(), 3u);
    EXPECT_EQ(late->GetOpenCount(), 0);
    // Closed but kept: opening it again, even exclusively, gives the same table.
    TDataTable* again = nullptr;
    // Exclusive use is granted because the open count is 0, and the same object has to come back,
    // since it carries the pending record.
    ASSERT_EQ(directory->OpenTable("late", again, true, false, false, false, false, false), 0);
    EXPECT_EQ(again, late);
    ASSERT_EQ(directory->CloseTable(again, false, false, false), 0);
    // Being listed is enough for the refusal, even with no open left. Deleting now would pull the
    // files from under the coming commit.
    EXPECT_EQ(directory->DeleteTable("late", false), -KAVORI_OSEACCES);

    // Ending the transaction lets go of the late table, which leaves two on the list. The other
    // session then finds its one record in the file.
    directory->Commit(true, false);
    EXPECT_EQ(directory->Tables().size(), 2u);
    ASSERT_EQ(other->OpenTable("late", late, false, false, false, false, false, false), 0);
    EXPECT_EQ(late->GetPhysicalRecordCount(), 1);
    ASSERT_EQ(other->CloseTable(late, false, false, false), 0);
}

TEST_F(TransactionTest, RecordUnlocksWaitForTheEndOfTheTransaction) {
    for (int i = 0; i < 2; ++i) AppendRecord(*unit, i);
    // WriteLock returns whether the table had changed, not whether the lock was granted, so false
    // is no failure and the lock itself is checked as well.
    ASSERT_TRUE(unit->WriteLock() || unit->HoldsWriteLock());
    unit->WriteBuffers();
    unit->WriteUnlock();

    TDataTable* rival = nullptr;
    ASSERT_EQ(other->OpenTable("unit", rival, false, false, false, false, false, false), 0);
    // No retries for the rival either, so its refusals come at once.
    otherSession.LockRetryCount = 0;

    directory->StartTransaction();
    unit->LockRecord(1);
    // The read lock is given back separately. The record lock stays until UnlockRecord, and inside
    // a transaction even longer.
    unit->ReadUnlock();
    // Inside the transaction this only notes the record in the deferred set. Letting go now would
    // allow a rival to edit a record whose new contents are not yet committed.
    unit->UnlockRecord(1);
    EXPECT_TRUE(unit->IsRecordLocked(1));
    EXPECT_TRUE(unit->GetDeferredUnlocks().IsSet(1));
    // False is not a refusal, as a refusal would be raised. This user still holds the lock, so
    // nothing has to be fetched again.
    EXPECT_FALSE(unit->LockRecord(1));  // locked again inside: at once
    EXPECT_EQ(ErrorCodeOf([&] { rival->LockRecord(1); }), KAVORI_RECLOCKFAILED);
    unit->UnlockRecord(1);

    // The commit carries out the deferred unlock, after which the rival's attempt on the same
    // record succeeds.
    directory->Commit(true, false);
    EXPECT_FALSE(unit->IsRecordLocked(1));
    EXPECT_NO_THROW(rival->LockRecord(1));
    rival->ReadUnlock();
    rival->UnlockRecord(1);
    ASSERT_EQ(other->CloseTable(rival, false, false, false), 0);
}

TEST_F(TransactionTest, CommitWithoutEndReleasesDeferredRecordLocks) {
    AppendRecord(*unit, 1);
    unit->WriteLock();
    unit->WriteBuffers();
    unit->WriteUnlock();
    directory->StartTransaction();
    unit->LockRecord(1);
    unit->UnlockRecord(1);
    // Deferred unlocks are settled by the commit itself and do not wait for the end of the
    // transaction, while the transaction lock remains until the rollback below.
    directory->Commit(false, false);
    EXPECT_FALSE(unit->IsRecordLocked(1));
    EXPECT_TRUE(unit->HoldsTransactionLock());
    directory->Rollback();
}

// Locking a record again has to cancel its earlier deferred unlock. If the note stayed, the commit
// would release a record that is in the middle of its second edit.
TEST_F(TransactionTest, RecordLockedAgainAfterADeferredUnlockStaysLocked) {
    AppendRecord(*unit, 1);
    unit->WriteLock();
    unit->WriteBuffers();
    unit->WriteUnlock();
    TDataTable* rival = nullptr;
    ASSERT_EQ(other->OpenTable("unit", rival, false, false, false, false, false, false), 0);
    otherSession.LockRetryCount = 0;
    for (const bool end : {false, true}) {
        SCOPED_TRACE(end ? "commit with end" : "commit without end");
        directory->StartTransaction();
        unit->LockRecord(1);
        unit->UnlockRecord(1);  // deferred to the end of the transaction
        unit->LockRecord(1);    // a second edit of the same record
        directory->Commit(end, false);
        // The record is still being edited: neither the commit nor its end may let it go.
        EXPECT_TRUE(unit->IsRecordLocked(1));
        EXPECT_EQ(ErrorCodeOf([&] { rival->LockRecord(1); }), KAVORI_RECLOCKFAILED);
        EXPECT_EQ(ErrorCodeOf([&] { unit->UnlockRecord(1); }), 0);
        // After a commit without end the table is still in its transaction, so the unlock above
        // may have been deferred once more. This commit carries it out and ends the transaction,
        // which leaves the next pass a clean start.
        directory->Commit(true, false);
        EXPECT_FALSE(unit->IsRecordLocked(1));
        EXPECT_NO_THROW(rival->LockRecord(1));
        rival->ReadUnlock();
        rival->UnlockRecord(1);
    }
    ASSERT_EQ(other->CloseTable(rival, false, false, false), 0);
}

TEST_F(TransactionTest, RefusedTransactionLockRollsEveryTableBack) {
    TDataTable* rival = nullptr;
    ASSERT_EQ(other->OpenTable("stock", rival, false, false, false, false, false, false), 0);
    // One write lock on stock is enough to refuse the start. A transaction needs the lock of both
    // tables, so unit must not keep a lock it may already have been given.
    rival->WriteLock();
    EXPECT_EQ(ErrorCodeOf([&] { directory->StartTransaction(); }), KAVORI_LOCKTIMEOUT);
    EXPECT_FALSE(directory->InTransaction());
    for (TDataTable* t : {unit, stock}) {
        EXPECT_FALSE(t->InTransaction());
        EXPECT_FALSE(t->HoldsTransactionLock());
    }
    rival->WriteUnlock();
    // Nothing was left held: the transaction starts now.
    directory->StartTransaction();
    EXPECT_TRUE(stock->HoldsTransactionLock());
    directory->Rollback();
    ASSERT_EQ(other->CloseTable(rival, false, false, false), 0);
}

// Files of this process cannot grow past `bytes` while it lives (writes beyond fail, no signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit is lowered, because the default action of SIGXFSZ ends the
        // process. With the signal ignored, a write past the limit simply fails with an error.
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The reverse of the constructor's order: the limit goes back first, so it is never in
        // force with the default signal action restored.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST_F(TransactionTest, CommitFailingOnOneTableStillWritesTheOthers) {
    directory->StartTransaction();
    AppendRecord(*unit, 1);
    // Enough records that stock's data file must grow past the limit; unit's stays below it.
    for (int i = 0; i < 60; ++i) AppendRecord(*stock, i);
    // Declared outside the block so that the code outlives the limit, which covers the whole
    // process and should be in force for the commit alone.
    uint16_t code = 0;
    {
        FileSizeLimit limit(kIndexHeaderSize);
        code = ErrorCodeOf([&] { directory->Commit(true, false); });
    }
    // The error is raised after the remaining tables have been handled. The transaction counts as
    // ended and stock's locks are released even though its write failed.
    EXPECT_EQ(code, KAVORI_WRITEERR);
    EXPECT_FALSE(directory->InTransaction());
    EXPECT_FALSE(stock->HoldsWriteLock() || stock->HoldsTransactionLock());
    // The table that could be written has its committed record on disk.
    TDataTable* seen = nullptr;
    ASSERT_EQ(other->OpenTable("unit", seen, false, false, false, false, false, false), 0);
    EXPECT_EQ(seen->GetPhysicalRecordCount(), 1);
    ASSERT_EQ(other->CloseTable(seen, false, false, false), 0);
}

TEST_F(TransactionTest, RefusedWriteLockAtCommitReleasesTheLocksAlreadyTaken) {
    directory->StartTransaction();
    AppendRecord(*unit, 1);
    AppendRecord(*stock, 2);
    // A reader of the first table keeps its writer region: the commit (last table first) takes
    // stock's write lock, then is refused on unit.
    TDataTable* reader = nullptr;
    ASSERT_EQ(other->OpenTable("unit", reader, false, false, false, false, false, false), 0);
    reader->ReadLock();
    const int64_t stockSize = FileSize(dir.Path + "stock.DAT");
    // The write locks of the tables are obtained before anything is written, so a refusal here
    // leaves the files as they were. Unlike a failed write, it also leaves the transaction open,
    // and the caller can still roll back.
    EXPECT_EQ(ErrorCodeOf([&] { directory->Commit(true, false); }), KAVORI_LOCKTIMEOUT);
    EXPECT_FALSE(stock->HoldsWriteLock());
    EXPECT_FALSE(unit->HoldsWriteLock());
    EXPECT_TRUE(unit->InTransaction());
    EXPECT_EQ(FileSize(dir.Path + "stock.DAT"), stockSize);  // nothing written
    reader->ReadUnlock();
    ASSERT_EQ(other->CloseTable(reader, false, false, false), 0);

    directory->Rollback();
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 0);
    EXPECT_EQ(stock->GetPhysicalRecordCount(), 0);
}

TEST_F(TransactionTest, RollbackKeepsTemporaryIndexes) {
    TIndexDescImage index = QtyIndexDesc();
    // Marks the descriptor as temporary, which makes the index one that the rollback has to carry
    // over.
    index[kIdxDescTemporaryOfs] = 1;
    session.SetPrivateDir(dir.Path);
    unit->AddIndexDesc(index.data());
    ASSERT_EQ(unit->GetIndexCount(), 1);
    directory->StartTransaction();
    AppendRecord(*unit, 1);
    directory->Rollback();
    // The record count returns to 0 while the index list stays at 1: undoing the changes must not
    // drop an index added before the transaction. Secondary indexes are numbered from 1.
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 0);
    EXPECT_EQ(unit->GetIndexCount(), 1);
    EXPECT_TRUE(unit->IndexFile().IsTemporaryIndex(1));
    EXPECT_TRUE(unit->IndexExists("ByQty"));
}

TEST_F(TransactionTest, DirectoryFreedInATransactionRollsBack) {
    TDataSession temporarySession;
    TDataDirectory* d = temporarySession.OpenDirectory("db", dir.Path);
    TDataTable* t = nullptr;
    ASSERT_EQ(d->OpenTable("unit", t, false, false, false, false, false, false), 0);
    d->StartTransaction();
    AppendRecord(*t, 1);
    // Closes the directory with its table open and changes pending. Neither `d` nor `t` may be
    // used from here on.
    temporarySession.CloseDirectory(d);
    EXPECT_EQ(unit->GetPhysicalRecordCount(), 0);
    // Its transaction lock is gone with it.
    unit->TransactionLock();
    EXPECT_TRUE(unit->HoldsTransactionLock());
    unit->TransactionUnlock();
}

// ---- Statements of a hosted session -------------------------------------------------------------

class FakeStatement : public testing::FakeStatement<> {
public:
    // The statement lists itself with the directory and reports its destruction through `freed`,
    // which must therefore outlive it.
    FakeStatement(TDataDirectory* directory, bool* freed) : directory_(directory), freed_(freed) {
        directory_->AddStatement(this);
    }
    ~FakeStatement() override {
        // Runs on an ordinary delete and also when the directory does the freeing, so the list can
        // change while the directory is still working through it.
        directory_->RemoveStatement(this);
        *freed_ = true;
    }
private:
    TDataDirectory* directory_;
    bool* freed_;
};

TEST(DirectoryStatements, OnlyAHostedSessionListsAndFreesThem) {
    ScratchDir dir;
    {
        TDataSession local;
        TDataDirectory* d = local.OpenDirectory("db", dir.Path);
        bool freed = false;
        auto* statement = new FakeStatement(d, &freed);
        EXPECT_TRUE(d->Statements().empty());
        // A session built without the flag lists no statements, so the creator keeps ownership and
        // has to delete this one itself.
        delete statement;
        EXPECT_TRUE(freed);
    }
    TDataSession hosted(true);
    TDataDirectory* d = hosted.OpenDirectory("db", dir.Path);
    EXPECT_EQ(d->GetName(), "db");
    bool freedFirst = false;
    bool freedSecond = false;
    auto* first = new FakeStatement(d, &freedFirst);
    // No pointer is kept because the hosted directory now owns the statement and frees it when it
    // is closed.
    new FakeStatement(d, &freedSecond);
    EXPECT_EQ(d->Statements().size(), 2u);
    delete first;
    EXPECT_EQ(d->Statements().size(), 1u);
    d->RemoveStatement(nullptr);  // absent: nothing happens
    EXPECT_EQ(d->Statements().size(), 1u);
    hosted.CloseDirectory(d);
    EXPECT_TRUE(freedSecond);
}

class FakeCursor : public TDirectoryCursor {
public:
    // The same pattern as the statement above: listed by the constructor, taken off by the
    // destructor, with the destruction reported through `freed`.
    FakeCursor(TDataDirectory* directory, bool* freed) : directory_(directory), freed_(freed) {
        directory_->AddCursor(this);
    }
    ~FakeCursor() override {
        directory_->RemoveCursor(this);
        *freed_ = true;
    }

private:
    TDataDirectory* directory_;
    bool* freed_;
};

TEST(DirectoryCursors, AHostedDirectoryFreesTheCursorsStillListed) {
    ScratchDir dir;
    TDataSession hosted(true);
    TDataDirectory* d = hosted.OpenDirectory("db", dir.Path);
    bool freedFirst = false;
    bool freedSecond = false;
    // Created and deleted at once, so the cursor must have taken itself off the list, or the
    // directory would later free it a second time.
    delete new FakeCursor(d, &freedFirst);
    EXPECT_TRUE(d->Cursors().empty());
    new FakeCursor(d, &freedSecond);
    EXPECT_EQ(d->Cursors().size(), 1u);
    hosted.CloseDirectory(d);
    EXPECT_TRUE(freedSecond);

    TDataSession local;
    TDataDirectory* plain = local.OpenDirectory("db", dir.Path);
    // It may live on the stack because a plain session's directory does not list it and so never
    // deletes it. Being declared last, it is destroyed while `plain` still exists for its
    // RemoveCursor call.
    FakeCursor unlisted(plain, &freedFirst);
    EXPECT_TRUE(plain->Cursors().empty());
}

}  // namespace
}  // namespace kavori
