// The BLOB stream over a real engine cursor, driven by a small stand-in for its dataset: a record
// buffer, a state, a refresh that reads the current record again and the marks of fields written
// in the current edit.
#include "engine/components/blob_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "components_test_support.h"
#include "core/table_builders.h"
#include "engine/storage/blob_file.h"

namespace kavori {
namespace {

using testing::ComponentsTest;
using testing::CreateCheckedTable;
using testing::DatabaseErrorOf;
using testing::EngineErrorOf;
using testing::IndexDesc;
using testing::MakeField;

// Checks how a BLOB stream opens, reads, writes, seeks and ends in the different stream modes and
// dataset states. The fixture stores one record through a write stream, and the tests then set
// public fields of the host to make their case. The stream takes state, record buffer and cursor
// from the host and reports changes back to it. A BLOB written in an edit stays open in the cursor
// and its field stays in `Marked` until `EndEdit` frees it, so many checks count open BLOBs. A
// test that wants the stored value back calls `Cancel`.
constexpr uint16_t kNotes = 3;
const std::string kStored = "0123456789";

// The dataset as a stream sees it: one record buffer over the cursor's current record.
class StreamHost : public TBlobStreamDataSet {
public:
    // The buffer is sized from the cursor's record size at this moment, so the fixture opens the
    // table first. The cursor is held by reference and must outlive the host.
    explicit StreamHost(TDataCursor& cursor) : Cursor(cursor), Record(cursor.GetRecordSize(), 0) {}

    db::TDataSetState BlobState() const override { return State; }
    // Null stands for "no active record". When `OldRecord` is set it hides `Record`, but the state
    // is a separate field, so a test of old values has to set both.
    db::TRecordBuffer BlobRecordBuffer() override {
        if (!HasRecord) return nullptr;
        return OldRecord ? OldRecord->data() : Record.data();
    }
    TDataCursor& BlobCursor() override { return Cursor; }
    // The call is counted even when `RefreshReads` is false. In that case the buffer stays stale,
    // as if the refresh had brought nothing new.
    void RefreshForBlob() override {
        ++Refreshes;
        if (RefreshReads) {
            ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
        }
    }
    // The name is noted before the throw, so a refused change still shows up in `Changes`.
    void BlobFieldChanged(db::TField& field) override {
        Changes.push_back(field.FieldName);
        if (FailFieldChange) throw std::runtime_error("change refused");
    }
    // Marks are kept by the address of the field object, not by its name or number, so a lookup
    // has to come with the same object that was marked.
    bool IsBlobFieldModified(const db::TField& field) const override { return Marked.contains(&field); }
    void SetBlobFieldModified(db::TField& field, bool value) override {
        if (value)
            Marked.insert(&field);
        else
            Marked.erase(&field);
    }

    // What the dataset does at the end of an edit: the BLOBs written in it are freed and the
    // marks cleared.
    void EndEdit() {
        // `FreeBlob` gets the buffer the edit worked on, so this loop has to run before anything
        // reads the record again. A failed assertion returns from here with the marks and the
        // state unchanged.
        for (const db::TField* field : Marked) {
            ASSERT_EQ(Cursor.FreeBlob(static_cast<uint16_t>(field->FieldNo), Record.data(), false), 0);
        }
        Marked.clear();
        State = db::dsBrowse;
    }
    // The record is appended while the BLOB written for it is still open; the BLOB is freed after
    // that.
    void PostInsert() {
        Cursor.AppendRecord(Record.data(), false);
        EndEdit();
    }
    // The order matters: the BLOBs are freed through the edited buffer first, then the stored
    // record is read over it.
    void Cancel() {
        EndEdit();
        ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
    }

    TDataCursor& Cursor;
    std::vector<uint8_t> Record;
    std::optional<std::vector<uint8_t>> OldRecord;
    db::TDataSetState State = db::dsBrowse;
    bool HasRecord = true;
    bool RefreshReads = true;
    bool FailFieldChange = false;
    int Refreshes = 0;
    std::vector<std::string> Changes;
    std::set<const db::TField*> Marked;
};

// A table [ID auto-increment, Name string(10), Notes memo] with one record whose Notes hold
// kStored, stored through a write stream; the host stands on it in browse state.
class BlobStreamTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        TKAVORIDatabase* database = Default->OpenDatabase(Dir.Path);
        // Held from before the table is made until `TearDown`, so the cursor calls of the tests
        // run under the session's lock.
        Lock.emplace(*Default);
        CreateCheckedTable(*database->Handle(), "Parts", 0,
                           {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
                            MakeField(kNotes, "Notes", ftBlob, fstMemo)},
                           {IndexDesc("", {}, true)});
        Cursor = std::make_unique<TDataCursor>(database->Handle());
        Cursor->SetTableName("Parts");
        Cursor->Open();
        Notes.FieldName = "Notes";
        Notes.FieldNo = kNotes;
        Host = std::make_unique<StreamHost>(*Cursor);
        // A write stream is refused in browse state, so the host has to be in insert state before
        // the stream is made.
        Host->State = db::dsInsert;
        {
            TKAVORIBlobStream stream(*Host, Notes, db::bmWrite);
            ASSERT_EQ(stream.Write(kStored.data(), static_cast<int32_t>(kStored.size())), 10);
        }
        Host->PostInsert();
        Cursor->SetIndexNumber(kPhysicalOrder);
        // The bookmark is taken from the record buffer itself, starting at its second byte, and is
        // looked up in the physical order chosen on the line before.
        ASSERT_TRUE(Cursor->SetToBookmark(Host->Record.data() + 1, false, false));
        ASSERT_EQ(Cursor->GetCurrentRecord(Host->Record.data(), false), 0);
        // The tests compare `Changes` with exact contents, so nothing from the set-up may remain
        // in it.
        Host->Changes.clear();
    }
    // Taken down in reverse order of dependence: the host refers to the cursor, and the cursor is
    // closed while the lock is held and the session still exists.
    void TearDown() override {
        Host.reset();
        Cursor.reset();
        Lock.reset();
        ComponentsTest::TearDown();
    }

    // The whole value of Notes through a read stream.
    std::string ReadAll() {
        TKAVORIBlobStream stream(*Host, Notes, db::bmRead);
        std::string bytes(static_cast<size_t>(stream.GetBlobSize()), '\0');
        // The buffer has the size the stream reported, so a read that stops short fails here.
        EXPECT_EQ(stream.Read(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
        return bytes;
    }

    std::optional<TSessionLock> Lock;
    std::unique_ptr<TDataCursor> Cursor;
    std::unique_ptr<StreamHost> Host;
    db::TMemoField Notes;
};

TEST_F(BlobStreamTest, WriteModesNeedAWritableFieldInAnEdit) {
    struct Case {
        db::TBlobStreamMode mode;
        db::TDataSetState state;
        bool readOnly;
        const char* message;
    };
    // The fifth row breaks both rules, a read-only field and browse state, and expects the field
    // message: the field is checked before the state. An empty message means that the stream
    // opens, as the sixth row does for a read-only field in read mode.
    const Case cases[] = {
        {db::bmWrite, db::dsBrowse, false, "Table is not in edit or insert mode."},
        {db::bmReadWrite, db::dsBrowse, false, "Table is not in edit or insert mode."},
        {db::bmWrite, db::dsSetKey, false, "Table is not in edit or insert mode."},
        {db::bmWrite, db::dsEdit, true, "Field Notes cannot be modified."},
        {db::bmReadWrite, db::dsBrowse, true, "Field Notes cannot be modified."},
        {db::bmRead, db::dsBrowse, true, ""},
        {db::bmWrite, db::dsEdit, false, ""},
        {db::bmReadWrite, db::dsInsert, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " mode " + std::to_string(c.mode) + " state " + std::to_string(c.state));
        Host->State = c.state;
        Notes.ReadOnly = c.readOnly;
        EXPECT_EQ(DatabaseErrorOf([&] { TKAVORIBlobStream stream(*Host, Notes, c.mode); }), c.message);
        // A refused stream opened nothing; an accepted one closed what it read.
        EXPECT_EQ(Cursor->OpenBlobCount(), c.mode == db::bmWrite ? Host->Marked.size() : 0u);
        // Frees what an accepted write left open and returns the host to browse state, so the next
        // case starts with no marks.
        Host->Cancel();
    }
    // The display label names the field when it has one.
    Notes.ReadOnly = true;
    Notes.DisplayLabel = "Remarks";
    Host->State = db::dsEdit;
    EXPECT_EQ(DatabaseErrorOf([&] { TKAVORIBlobStream stream(*Host, Notes, db::bmWrite); }),
              "Field Remarks cannot be modified.");
}

TEST_F(BlobStreamTest, WriteEmptiesTheBlobAndReadWriteKeepsIt) {
    struct Case {
        db::TBlobStreamMode mode;
        int64_t sizeAtOpen;
        std::string afterWrite;
    };
    // Write mode starts at size 0, so "ab" is the whole value. Read-write mode keeps the 10 stored
    // bytes and "ab" replaces the first two: "0123456789" becomes "ab23456789".
    const Case cases[] = {
        {db::bmWrite, 0, "ab"},
        {db::bmReadWrite, 10, "ab23456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Host->State = db::dsEdit;
        {
            TKAVORIBlobStream stream(*Host, Notes, c.mode);
            EXPECT_EQ(stream.GetBlobSize(), c.sizeAtOpen);
            EXPECT_EQ(stream.Write("ab", 2), 2);
            EXPECT_EQ(stream.Position(), 2);
        }
        // The written BLOB stays open for the edit; a later stream of the edit sees the change.
        EXPECT_EQ(Cursor->OpenBlobCount(), 1u);
        EXPECT_TRUE(Host->Marked.contains(&Notes));
        EXPECT_EQ(Host->Changes, std::vector<std::string>{"Notes"});
        EXPECT_EQ(ReadAll(), c.afterWrite);
        // The read stream shared the BLOB of the edit and must not close it, so the count is still
        // 1 after the read.
        EXPECT_EQ(Cursor->OpenBlobCount(), 1u);
        Host->Cancel();
        Host->Changes.clear();
        EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
        // The edit was never posted, so after the cancel the record still leads to the stored
        // value.
        EXPECT_EQ(ReadAll(), kStored);
    }
}

// Of the 10 stored bytes the four before position 4 remain. The seek to the end then gives 4,
// which shows that it uses the new size.
TEST_F(BlobStreamTest, TruncateCutsAtThePosition) {
    Host->State = db::dsEdit;
    TKAVORIBlobStream stream(*Host, Notes, db::bmReadWrite);
    EXPECT_EQ(stream.Seek(4, db::soBeginning), 4);
    stream.Truncate();
    EXPECT_EQ(stream.GetBlobSize(), 4);
    EXPECT_EQ(stream.Seek(0, db::soEnd), 4);
}

TEST_F(BlobStreamTest, ReadsAndSeeks) {
    struct Case {
        int64_t offset;
        db::TSeekOrigin origin;
        int64_t position;
        std::string bytes;  // what a read of up to 4 bytes gives
    };
    // Offsets from the end are added to the size 10: -3 gives 7, with "789" left to read, and 5
    // gives 15. Positions past the end are accepted and a read there returns 0 bytes. At 8 two
    // bytes are left, so a read of 4 returns 2.
    const Case cases[] = {
        {0, db::soBeginning, 0, "0123"}, {8, db::soBeginning, 8, "89"}, {0, db::soEnd, 10, ""},
        {-3, db::soEnd, 7, "789"},       {25, db::soBeginning, 25, ""}, {5, db::soEnd, 15, ""},
    };
    // One stream serves the whole table of cases. None of them seeks from the current position, so
    // the read of one case cannot shift the next.
    TKAVORIBlobStream stream(*Host, Notes, db::bmRead);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position);
        char bytes[4] = {};
        const int32_t got = stream.Read(bytes, 4);
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(got)), c.bytes);
        EXPECT_EQ(stream.Position(), c.position + got);
    }
    // From the current position: forwards and back.
    stream.SetPosition(2);
    // Seeks build on each other here: 2 + 3 gives 5, then 5 - 4 gives 1.
    EXPECT_EQ(stream.Seek(3, db::soCurrent), 5);
    EXPECT_EQ(stream.Seek(-4, db::soCurrent), 1);
    EXPECT_EQ(stream.Size(), 10);
    // A position below 0 is refused by the engine on the read and stays where it was.
    EXPECT_EQ(stream.Seek(-5, db::soBeginning), -5);
    char bytes[4] = {};
    const auto error = EngineErrorOf([&] { stream.Read(bytes, 4); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_INVALIDBLOBLEN);
    EXPECT_EQ(stream.Position(), -5);
}

TEST_F(BlobStreamTest, WithoutAnActiveRecordNothingMoves) {
    Host->HasRecord = false;
    // The host is in browse state, where the two write modes would be refused if there were a
    // record.
    for (db::TBlobStreamMode mode : {db::bmRead, db::bmWrite, db::bmReadWrite}) {
        SCOPED_TRACE(mode);
        TKAVORIBlobStream stream(*Host, Notes, mode);  // no state check without a record
        char bytes[4] = {};
        EXPECT_EQ(stream.Read(bytes, 4), 0);
        EXPECT_EQ(stream.Write("ab", 2), 0);
        EXPECT_EQ(stream.GetBlobSize(), 0);
        EXPECT_EQ(stream.Seek(0, db::soEnd), 0);
    }
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    // The writes returned 0 and changed nothing, so no change event may be sent for them.
    EXPECT_TRUE(Host->Changes.empty());
}

TEST_F(BlobStreamTest, OldValuesAreReadFromTheEngineAndFreed) {
    Host->State = db::dsEdit;
    // Copied before the write stream exists, so it still leads to the stored BLOB whatever the
    // edit does to the buffer.
    const std::vector<uint8_t> old = Host->Record;
    {
        TKAVORIBlobStream stream(*Host, Notes, db::bmWrite);
        stream.Write("new", 3);
    }
    ASSERT_EQ(Cursor->OpenBlobCount(), 1u);
    // The old-value state reads the record as stored, though the field is marked written.
    Host->State = db::dsOldValue;
    Host->OldRecord = old;
    EXPECT_EQ(ReadAll(), kStored);
    // The BLOB opened for the old value is gone again, while the one of the edit is still open. A
    // count of 2 would mean a leak, a count of 0 a lost edit.
    EXPECT_EQ(Cursor->OpenBlobCount(), 1u);
    Host->State = db::dsEdit;
    Host->OldRecord.reset();
    EXPECT_EQ(ReadAll(), "new");
    Host->Cancel();
}

TEST_F(BlobStreamTest, ReadOfARecordChangedElsewhereRefreshesOnce) {
    // Another cursor rewrites the Notes of the record: the host's buffer names the old BLOB.
    TDataCursor other(Cursor->Directory());
    other.SetTableName("Parts");
    other.Open();
    std::vector<uint8_t> record(other.GetRecordSize(), 0);
    other.SetIndexNumber(kPhysicalOrder);
    ASSERT_TRUE(other.SetToBookmark(Host->Record.data() + 1, false, false));
    ASSERT_EQ(other.GetCurrentRecord(record.data(), false), 0);
    int64_t size = 0;
    ASSERT_EQ(other.OpenBlob(kNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
    // Two bytes are written at offset 0 of the existing value, so the new BLOB reads "XY23456789".
    ASSERT_EQ(other.PutBlob(kNotes, record.data(), 0, "XY", 2, false), 0);
    other.ModifyRecord(record.data(), true, false);

    struct Case {
        const char* name;
        db::TBlobStreamMode mode;
        db::TDataSetState state;
        bool refreshReads;
        int refreshes;
        uint16_t code;
    };
    // Code 0 means no error. The first two rows differ in whether the refresh really reads the
    // record; one refresh is expected in both, so a second failure is raised and not tried again.
    const Case cases[] = {
        {"refresh brings the new BLOB", db::bmRead, db::dsBrowse, true, 1, 0},
        {"still changed after the refresh", db::bmRead, db::dsBrowse, false, 1, KAVORI_KEYORRECDELETED},
        {"a write open is not retried", db::bmReadWrite, db::dsEdit, true, 0, KAVORI_KEYORRECDELETED},
    };
    // The first case refreshes the buffer, so the outdated copy is put back before each case.
    // Without it the later cases would open the new BLOB and raise nothing.
    const std::vector<uint8_t> stale = Host->Record;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host->Record = stale;
        Host->State = c.state;
        Host->RefreshReads = c.refreshReads;
        Host->Refreshes = 0;
        const auto error = EngineErrorOf([&] {
            TKAVORIBlobStream stream(*Host, Notes, c.mode);
            std::string bytes(10, '\0');
            bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), 10)));
            EXPECT_EQ(bytes, "XY23456789");
        });
        EXPECT_EQ(Host->Refreshes, c.refreshes);
        EXPECT_EQ(error ? error->ErrorCode : 0, c.code);
        if (error) {
            EXPECT_EQ(error->ErrorField, "Notes");
        }
        // Holds for the failed opens too: they may not leave a BLOB open in the cursor.
        EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    }
}

TEST_F(BlobStreamTest, FieldChangeFailureGoesToTheExceptionHandler) {
    Host->FailFieldChange = true;
    std::vector<std::string> handled;
    // The second pass runs without a handler, since the hook is reset at the end of the first. The
    // exception must not leave the stream there either, or the test would fail.
    for (bool handler : {true, false}) {
        SCOPED_TRACE(handler);
        if (handler)
            db::ApplicationHooks().HandleException = [&](const std::exception& e) { handled.push_back(e.what()); };
        Host->State = db::dsEdit;
        {
            TKAVORIBlobStream stream(*Host, Notes, db::bmWrite);
            stream.Write("x", 1);
        }
        // A stream that only read sends no event.
        { TKAVORIBlobStream stream(*Host, Notes, db::bmRead); }
        // The handler refers to the local `handled`, so it must not stay installed after the test.
        db::ApplicationHooks().HandleException = nullptr;
        Host->Cancel();
    }
    // One message from the pass with a handler, but two noted changes, one for each write stream.
    EXPECT_EQ(handled, std::vector<std::string>{"change refused"});
    EXPECT_EQ(Host->Changes.size(), 2u);
}

}  // namespace
}  // namespace kavori
