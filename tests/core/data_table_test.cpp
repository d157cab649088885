/*
 * Runs table locking, change detection, record locks, backup and close behaviour against real
 * files in a scratch folder. Two sessions open that one folder, so a test can hold a lock through
 * one table object and watch how the other is refused, let in or told of changes. Tests first
 * create the files with MakeTable, open one or two handles on them and close those handles before
 * the fixture goes away. Engine failures are read as codes through ErrorCodeOf, where 0 means
 * nothing was raised.
 */
#include "engine/core/data_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "table_test_support.h"

namespace kavori {
namespace {

using testing::AppendRecord;
using testing::ErrorCodeOf;
using testing::FileSize;
using testing::MakeTable;
using testing::ScratchDir;
using testing::TryLocksWithoutWaiting;

// Two users of one folder in this process: their tables interlock through the byte-range locks
// exactly as two processes do.
class TableTest : public ::testing::Test {
protected:
    // Each session keeps its own list of directories, so the same name and path give two separate
    // objects over one set of files.
    void SetUp() override {
        mine = session.OpenDirectory("db", dir.Path);
        theirs = otherSession.OpenDirectory("db", dir.Path);
    }
    // Opens the table shared, with all flags off. A failed expectation does not stop the test, so
    // the result may be null and callers that go on to use it can assert on it.
    TDataTable* Open(TDataDirectory* directory, const std::string& name) {
        TDataTable* t = nullptr;
        EXPECT_EQ(directory->OpenTable(name, t, false, false, false, false, false, false), 0);
        if (t) TryLocksWithoutWaiting(*t);
        return t;
    }
    // The first flag is the discard flag, left off here, so an exclusive table still writes its
    // pending buffers on the way out.
    void Close(TDataDirectory* directory, TDataTable* t) { EXPECT_EQ(directory->CloseTable(t, false, false, false), 0); }

    // Declared ahead of the sessions because members are destroyed in reverse order: both sessions
    // let go of their directories while the folder object still exists.
    ScratchDir dir;
    TDataSession session;
    TDataSession otherSession;
    // Owned by the two sessions, which free them, so the fixture never deletes either pointer.
    TDataDirectory* mine = nullptr;
    TDataDirectory* theirs = nullptr;
};

TEST_F(TableTest, MissingIndexFileIsRecreatedEmpty) {
    MakeTable(*mine, "unit");
    std::filesystem::remove(dir.Path + "unit.IDX");
    TDataTable* t = Open(mine, "unit");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->WasIndexMissing());
    EXPECT_TRUE(dir.Has("unit.IDX"));
    // The new index consists of its header alone, with no pages behind it.
    EXPECT_EQ(FileSize(dir.Path + "unit.IDX"), kIndexHeaderSize);
    EXPECT_NO_THROW(t->CheckHeaders());
    Close(mine, t);
}

TEST_F(TableTest, DamagedDataFileFailsTheOpenAndKeepsNothingOpen) {
    MakeTable(*mine, "unit");
    // What is left is too short for what the open has to read, so it ends in a read error and not
    // in a refused header.
    std::filesystem::resize_file(dir.Path + "unit.DAT", 100);
    TDataTable* t = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { mine->OpenTable("unit", t, false, false, false, false, false, false); }),
              KAVORI_READERR);
    // A table that failed halfway must not stay registered in the directory, or a later open or
    // delete would find it in use.
    EXPECT_TRUE(mine->Tables().empty());
    EXPECT_EQ(mine->DeleteTable("unit", false), 0);  // nothing of ours holds the files
}

TEST_F(TableTest, LocksAgainstAnotherUser) {
    MakeTable(*mine, "unit", true);
    TDataTable* a = Open(mine, "unit");
    TDataTable* b = Open(theirs, "unit");
    enum Held { kNone, kRead, kAltRead, kWrite, kTransaction };
    enum Wanted { wRead, wWrite, wTransaction };
    struct Case {
        Held held;
        Wanted wanted;
        bool granted;
    };
    // Five held states times three wanted locks. Readers share with readers and with a transaction
    // lock but keep a writer out; a transaction lock lets readers in and refuses a writer or a
    // second transaction; a write lock refuses all three. The alternate read lock counts like the
    // normal one towards the other user.
    const Case cases[] = {
        {kNone, wRead, true},         {kNone, wWrite, true},           {kNone, wTransaction, true},
        {kRead, wRead, true},         {kRead, wWrite, false},          {kRead, wTransaction, true},
        {kAltRead, wRead, true},      {kAltRead, wWrite, false},       {kAltRead, wTransaction, true},
        {kWrite, wRead, false},       {kWrite, wWrite, false},         {kWrite, wTransaction, false},
        {kTransaction, wRead, true},  {kTransaction, wWrite, false},   {kTransaction, wTransaction, false},
    };
    for (const Case& c : cases) {
        // Prints the enums as numbers: "held 1 wanted 1" is a read lock held while a write lock is
        // wanted.
        SCOPED_TRACE(::testing::Message() << "held " << c.held << " wanted " << c.wanted);
        switch (c.held) {
            case kNone: break;
            case kRead: a->ReadLock(); break;
            case kAltRead: a->AltReadLock(); break;
            case kWrite: a->WriteLock(); break;
            case kTransaction: a->TransactionLock(); break;
        }
        const uint16_t code = ErrorCodeOf([&] {
            switch (c.wanted) {
                case wRead: b->ReadLock(); break;
                case wWrite: b->WriteLock(); break;
                case wTransaction: b->TransactionLock(); break;
            }
        });
        EXPECT_EQ(code, c.granted ? 0 : KAVORI_LOCKTIMEOUT);
        // A refused lock leaves nothing held behind.
        EXPECT_EQ(b->HoldsReadLock() || b->HoldsWriteLock() || b->HoldsTransactionLock(), c.granted);
        // Both sides give back every kind without asking which one was taken, so the next case
        // starts from a table without locks. Unlocking what is not held has no effect.
        b->ReadUnlock();
        b->WriteUnlock();
        b->TransactionUnlock();
        a->ReadUnlock();
        a->AltReadUnlock();
        a->WriteUnlock();
        a->TransactionUnlock();
    }
    Close(theirs, b);
    Close(mine, a);
}

TEST_F(TableTest, RefusedWriteLockGivesBackTheTableByte) {
    MakeTable(*mine, "unit", true);
    TDataTable* a = Open(mine, "unit");
    TDataTable* b = Open(theirs, "unit");
    // The read lock lets the other side take the table byte but blocks the rest of its write lock,
    // so the attempt below fails halfway, with the byte already taken.
    b->ReadLock();
    EXPECT_EQ(ErrorCodeOf([&] { a->WriteLock(); }), KAVORI_LOCKTIMEOUT);
    EXPECT_FALSE(a->HoldsWriteLock());
    b->ReadUnlock();
    // Were the table byte still held from the refused attempt, this would be refused too.
    EXPECT_NO_THROW(a->WriteLock());
    EXPECT_TRUE(a->HoldsWriteLock());
    a->WriteUnlock();
    Close(theirs, b);
    Close(mine, a);
}

TEST_F(TableTest, OwnLocksOfTheProcessSkipTheReadLock) {
    MakeTable(*mine, "unit");
    TDataTable* t = Open(mine, "unit");
    t->WriteLock();
    // False has two meanings here: the lock was not needed, or it was taken and nothing had
    // changed. That is why the held flag and the slot index are checked as well.
    EXPECT_FALSE(t->ReadLock());
    EXPECT_FALSE(t->HoldsReadLock());
    EXPECT_EQ(t->GetReadSlotIndex(), 0);
    EXPECT_FALSE(t->WriteLock());  // already held: nothing more
    t->WriteUnlock();
    t->ReadUnlock();  // not held: nothing

    // With the write lock gone the same call takes a real reader slot. Index 0 stands for no slot,
    // so any other value proves it.
    t->ReadLock();
    EXPECT_TRUE(t->HoldsReadLock());
    EXPECT_NE(t->GetReadSlotIndex(), 0);
    EXPECT_FALSE(t->AltReadLock());  // while the read lock is held
    t->ReadUnlock();
    EXPECT_EQ(t->GetReadSlotIndex(), 0);
    Close(mine, t);
}

TEST_F(TableTest, ChangesOfAnotherUserAreSeenOnceAtTheNextLock) {
    // Passing true gives the table a BLOB file, which the second half needs; a table made without
    // it has none.
    MakeTable(*mine, "unit", true);
    TDataTable* reader = Open(mine, "unit");
    TDataTable* writer = Open(theirs, "unit");
    // Nothing was written since the open, so the lock reports no change.
    EXPECT_FALSE(reader->ReadLock());
    reader->ReadUnlock();

    writer->WriteLock();
    AppendRecord(*writer, 1);
    AppendRecord(*writer, 2);
    // The buffers have to reach the files before the unlock, since the next lock of the other user
    // compares the counters stored there.
    writer->WriteBuffers();
    writer->WriteUnlock();

    // Without a lock the reader goes on answering from the header it loaded earlier. Taking the
    // lock finds the moved counters and reloads, so the count goes from 0 to 2; the lock after
    // that returns false because the change has been taken in.
    EXPECT_EQ(reader->GetPhysicalRecordCount(), 0);
    EXPECT_TRUE(reader->ReadLock());
    EXPECT_EQ(reader->GetPhysicalRecordCount(), 2);
    EXPECT_EQ(reader->GetRecordCount(), 2);
    EXPECT_EQ(reader->GetDataChangeCounter(), writer->GetDataChangeCounter());
    EXPECT_EQ(reader->GetIndexChangeCounter(), writer->GetIndexChangeCounter());
    reader->ReadUnlock();
    EXPECT_FALSE(reader->ReadLock());
    reader->ReadUnlock();

    // A change of the BLOB header alone is noticed too.
    writer->WriteLock();
    writer->WriteBuffers({.ForceBlob = true});
    writer->WriteUnlock();
    // A write lock reports and loads foreign changes just as a read lock does.
    EXPECT_TRUE(reader->WriteLock());
    EXPECT_EQ(reader->GetBlobChangeCounter(), writer->GetBlobChangeCounter());
    reader->WriteUnlock();
    Close(theirs, writer);
    Close(mine, reader);
}

TEST_F(TableTest, LockThatFindsADamagedHeaderIsNotKept) {
    MakeTable(*mine, "unit", true);
    TDataTable* a = Open(mine, "unit");
    TDataTable* b = Open(theirs, "unit");
    // Something else writes a damaged index header, moving its change counter.
    {
        // Opening for both reading and writing keeps the contents, where writing alone would
        // truncate the file. The inner block closes the stream, so both bytes are in the file
        // before the first lock looks at it.
        std::fstream idx(dir.Path + "unit.IDX", std::ios::in | std::ios::out | std::ios::binary);
        const char counter = 99;
        const char indexCount = static_cast<char>(kMaxSecondaryIndexes + 1);
        idx.seekp(kIdxChangeCounterOfs);
        idx.write(&counter, 1);
        idx.seekp(kIdxIndexCountOfs);
        idx.write(&indexCount, 1);
    }
    // The other user's write primitives, which need every reader slot, the regions and the byte.
    auto othersCanWrite = [&] {
        // Each lock is released before the next is tried, so the check leaves nothing behind and
        // can run again after every case.
        const bool byte = b->DataFile().LockTableByte();
        if (byte) b->DataFile().UnlockTableByte();
        const bool index = b->IndexFile().WriteLock();
        if (index) b->IndexFile().WriteUnlock();
        const bool blob = b->BlobFile().WriteLock();
        if (blob) b->BlobFile().WriteUnlock();
        return byte && index && blob;
    };
    // Makes sure the check passes before any failed lock, so that a later failure can be put down
    // to the case that ran.
    ASSERT_TRUE(othersCanWrite());
    struct Case {
        const char* name;
        std::function<void()> lock;
        std::function<bool()> held;
    };
    // All four kinds meet the same damage in turn. A refused lock must therefore not count the new
    // change counter as seen, or the next case would find no change and be granted.
    const Case cases[] = {
        {"read", [&] { a->ReadLock(); }, [&] { return a->HoldsReadLock(); }},
        {"alternate read", [&] { a->AltReadLock(); }, [&] { return a->HoldsAltReadLock(); }},
        {"write", [&] { a->WriteLock(); }, [&] { return a->HoldsWriteLock(); }},
        {"transaction", [&] { a->TransactionLock(); }, [&] { return a->HoldsTransactionLock(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorCodeOf(c.lock), KAVORI_HEADERCORRUPT);
        // The error says the lock was not taken, and nothing of it keeps others out.
        EXPECT_FALSE(c.held());
        EXPECT_TRUE(othersCanWrite());
    }
    Close(theirs, b);
    Close(mine, a);
}

TEST_F(TableTest, RecordLocksRetryAsTheSessionSays) {
    MakeTable(*mine, "unit");
    TDataTable* a = Open(mine, "unit");
    TDataTable* b = Open(theirs, "unit");
    a->LockRecord(3);
    // The record lock does not hang on the read lock: record 3 still counts as locked once the
    // read lock is given back.
    a->ReadUnlock();
    EXPECT_TRUE(a->IsRecordLocked(3));

    std::vector<uint32_t> sleeps;
    // Replaces the real wait, so the test runs without delay and can count the pauses and their
    // lengths.
    b->RecordLockSleep = [&](uint32_t ms) { sleeps.push_back(ms); };
    struct Case {
        uint8_t retries;
        uint16_t wait;
    };
    for (const Case c : {Case{15, 100}, Case{3, 7}, Case{0, 100}}) {
        sleeps.clear();
        // The limits are read from the session that owns the waiting table, here the second one.
        otherSession.LockRetryCount = c.retries;
        otherSession.LockWaitTime = c.wait;
        EXPECT_EQ(ErrorCodeOf([&] { b->LockRecord(3); }), KAVORI_RECLOCKFAILED);
        // One pause for each retry: 3 retries with a wait of 7 give {7, 7, 7}, and 0 retries give
        // an empty list after a single attempt. The parentheses matter, as braces would build a
        // list of the two numbers themselves.
        EXPECT_EQ(sleeps, std::vector<uint32_t>(c.retries, c.wait));
        EXPECT_FALSE(b->HoldsReadLock());  // dropped while waiting
        EXPECT_FALSE(b->IsRecordLocked(3));
    }
    // Another record is free.
    EXPECT_NO_THROW(b->LockRecord(4));
    b->ReadUnlock();
    b->UnlockRecord(4);
    a->UnlockRecord(3);
    // This lock is deliberately not undone by UnlockRecord, so that only the close can free record
    // 3 for the other user.
    EXPECT_NO_THROW(b->LockRecord(3));
    b->ReadUnlock();
    Close(theirs, b);  // the last close releases the record
    EXPECT_NO_THROW(a->LockRecord(3));
    a->ReadUnlock();
    Close(mine, a);
}

TEST_F(TableTest, RecordLockErrors) {
    MakeTable(*mine, "unit");
    TDataTable* t = Open(mine, "unit");
    // 0 is not a valid record number for either call. Unlocking a record that was never locked,
    // like 5, is an error too, unlike ReadUnlock without a read lock.
    EXPECT_EQ(ErrorCodeOf([&] { t->LockRecord(0); }), KAVORI_RECLOCKFAILED);
    EXPECT_EQ(ErrorCodeOf([&] { t->UnlockRecord(0); }), KAVORI_UNLOCKFAILED);
    EXPECT_EQ(ErrorCodeOf([&] { t->UnlockRecord(5); }), KAVORI_UNLOCKFAILED);
    // Far beyond the bitmaps' first size.
    EXPECT_NO_THROW(t->LockRecord(100000));
    t->ReadUnlock();
    EXPECT_TRUE(t->IsRecordLocked(100000));
    t->UnlockRecord(100000);
    EXPECT_FALSE(t->IsRecordLocked(100000));
    Close(mine, t);
}

TEST_F(TableTest, ExclusiveTablesTakeNoLocks) {
    MakeTable(*mine, "unit");
    TDataTable* t = nullptr;
    // The third argument opens the table exclusively.
    ASSERT_EQ(mine->OpenTable("unit", t, true, false, false, false, false, false), 0);
    EXPECT_FALSE(t->ReadLock());
    EXPECT_FALSE(t->WriteLock());
    EXPECT_FALSE(t->LockRecord(1));
    t->TransactionLock();
    EXPECT_TRUE(t->HoldsTransactionLock());  // marked only
    t->TransactionUnlock();
    EXPECT_FALSE(t->HoldsReadLock() || t->HoldsWriteLock());
    Close(mine, t);
}

TEST_F(TableTest, ReadOnlyFilesNeverLockOrWrite) {
    MakeTable(*mine, "unit");
    for (const char* ext : {".DAT", ".IDX"}) chmod((dir.Path + "unit" + ext).c_str(), 0444);
    // Taken before the append, so that the forced write further down can be shown to leave the
    // file as it was.
    const int64_t size = FileSize(dir.Path + "unit.DAT");
    TDataTable* t = Open(mine, "unit");
    EXPECT_TRUE(t->HasReadOnlyAttribute());
    EXPECT_TRUE(t->IsReadOnly());
    EXPECT_FALSE(t->ReadLock());
    EXPECT_FALSE(t->WriteLock());
    EXPECT_FALSE(t->LockRecord(1));
    // The append changes memory only; even with every force option set, WriteBuffers puts nothing
    // into a read-only file.
    AppendRecord(*t, 1);
    t->WriteBuffers({.ForceData = true, .ForceIndex = true, .ForceBlob = true, .OsFlush = true});
    EXPECT_EQ(FileSize(dir.Path + "unit.DAT"), size);
    // Nothing to start either.
    mine->StartTransaction();
    // The transaction belongs to the directory, and a read-only table does not take part in it.
    EXPECT_FALSE(t->InTransaction());
    mine->Rollback();
    Close(mine, t);
}

TEST_F(TableTest, CloseReleasesEveryLock) {
    MakeTable(*mine, "unit", true);
    TDataTable* b = Open(theirs, "unit");
    // Gives the record lock below a single attempt, so a lock left behind by the close fails at
    // once without any wait.
    otherSession.LockRetryCount = 0;
    // Each way of holding the table: the alternate read lock with a record, and the write lock.
    for (int round = 0; round < 2; ++round) {
        TDataTable* a = Open(mine, "unit");
        if (round == 0) {
            a->AltReadLock();
            a->LockRecord(1);
        } else {
            a->WriteLock();
        }
        Close(mine, a);
        // A leftover read or write lock would refuse this write lock; the record lock after it
        // does the same for a leftover lock on record 1.
        EXPECT_NO_THROW(b->WriteLock());
        b->WriteUnlock();
        EXPECT_NO_THROW(b->LockRecord(1));
        b->ReadUnlock();
        b->UnlockRecord(1);
    }
    Close(theirs, b);
}

TEST_F(TableTest, ExclusiveTableWritesItsBuffersAtTheLastClose) {
    MakeTable(*mine, "unit");
    TDataTable* t = nullptr;
    ASSERT_EQ(mine->OpenTable("unit", t, true, false, false, false, false, false), 0);
    // No WriteBuffers follows, so the record can reach the file only through the close. The shared
    // reopen then reads it back from disk.
    AppendRecord(*t, 1);
    Close(mine, t);
    t = Open(mine, "unit");
    EXPECT_EQ(t->GetPhysicalRecordCount(), 1);
    EXPECT_EQ(t->GetRecordCount(), 1);
    Close(mine, t);

    // A temporary table closed with discard drops them, and its files go with its last close.
    ASSERT_EQ(mine->OpenTable("unit", t, true, false, false, true, false, false), 0);
    AppendRecord(*t, 2);
    EXPECT_EQ(mine->CloseTable(t, true, false, false), 0);
    // FileSize gives -1 for a file that does not exist.
    EXPECT_EQ(FileSize(dir.Path + "unit.DAT"), -1);
}

TEST_F(TableTest, IndexBackupIsMadeRestoredAndRemoved) {
    MakeTable(*mine, "unit");
    TDataTable* t = nullptr;
    ASSERT_EQ(mine->OpenTable("unit", t, true, false, false, false, false, false), 0);
    t->BackupIndexFile();
    EXPECT_TRUE(dir.Has("unit.IBK"));
    const int32_t count = t->GetRecordCount();
    // Writes a wrong count into the index header so that the restore has something to undo: the
    // count goes from 0 to 5 and back to 0.
    t->SetRecordCount(count + 5);
    t->WriteBuffers({.ForceIndex = true});
    // The first flag keeps the current index and the second removes the backup. So (false, true)
    // copies the backup back and deletes it, while (true, true) only deletes it.
    t->RestoreIndexFile(false, true);
    EXPECT_EQ(t->GetRecordCount(), count);
    EXPECT_FALSE(dir.Has("unit.IBK"));

    t->BackupIndexFile();
    t->RestoreIndexFile(true, false);  // kept: nothing copied, backup stays
    EXPECT_TRUE(dir.Has("unit.IBK"));
    t->RestoreIndexFile(true, true);
    EXPECT_FALSE(dir.Has("unit.IBK"));
    Close(mine, t);
}

TEST_F(TableTest, EmptyTableDropsRecordsAndKeepsTheDefinition) {
    MakeTable(*mine, "unit", true);
    TDataTable* t = nullptr;
    ASSERT_EQ(mine->OpenTable("unit", t, true, false, false, false, false, false), 0);
    AppendRecord(*t, 1);
    t->WriteBuffers();
    t->EmptyTable();
    EXPECT_EQ(t->GetPhysicalRecordCount(), 0);
    EXPECT_EQ(t->GetRecordCount(), 0);
    EXPECT_EQ(t->GetFieldCount(), 4);
    Close(mine, t);
    // Reading the files afresh shows that the emptied state was written and that the headers still
    // agree.
    t = Open(mine, "unit");
    EXPECT_EQ(t->GetPhysicalRecordCount(), 0);
    EXPECT_NO_THROW(t->CheckHeaders());
    Close(mine, t);
}

TEST_F(TableTest, FileNamesFollowTheDirectoryAndForceTheExtensions) {
    // No files are needed: only the handling of the name is tested on this object.
    TDataTable t(mine);
    // Outer blanks and one ".dat" are dropped before the wanted extension is added. An ending such
    // as ".table" is part of the name and stays.
    t.SetName(" unit.dat ");
    EXPECT_EQ(t.FileNameWithExt(".DAT"), mine->Path + "unit.DAT");
    EXPECT_EQ(t.FileNameWithExt(".BLB"), mine->Path + "unit.BLB");
    t.SetName("my.table");
    EXPECT_EQ(t.FileNameWithExt(".IDX"), mine->Path + "my.table.IDX");
    EXPECT_EQ(TDataTable::LookupKey("Unit"), TDataTable::LookupKey(" UNIT.dat"));
    // Only one extension is removed, so "unit.dat.dat" becomes "unit.dat" and remains a different
    // table from "unit".
    EXPECT_NE(TDataTable::LookupKey("unit"), TDataTable::LookupKey("unit.dat.dat"));
}

TEST_F(TableTest, TableWithoutBlobFieldsNeedsNoBlobFile) {
    MakeTable(*mine, "unit");
    EXPECT_FALSE(dir.Has("unit.BLB"));
    TDataTable* t = Open(mine, "unit");
    EXPECT_FALSE(t->BlobFileInUse());
    EXPECT_EQ(t->GetBlobChangeCounter(), 0);
    int32_t first = 5;
    // Without a BLOB file there is nothing to free: the call succeeds and leaves the block number
    // at 5.
    EXPECT_TRUE(t->FreeBlobBlocks(nullptr, first, false, 1, 1));
    EXPECT_EQ(first, 5);
    Close(mine, t);
}

}  // namespace
}  // namespace kavori
