// Appending, changing and deleting records through a cursor, with their record locks, checks and
// the undo of a change that fails half-way.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "table_test_support.h"
#include "tests/common/file_bytes.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::MakeField;
using testing::ReadFileBytes;

// [ID auto-increment, Name string(10), Qty int32, Big int64]; primary index over Name, a non-unique
// index over Qty.
class EditingTest : public testing::DirectoryTest {
protected:
    void MakeTable(const std::vector<TFieldDescImage>& extra = {}, const std::vector<TIndexDescImage>& indexes = {}) {
        std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                               MakeField(2, "Name", ftString, 0, 10), MakeField(3, "Qty", ftInt32),
                                               MakeField(4, "Big", ftInt64)};
        fields.insert(fields.end(), extra.begin(), extra.end());
        std::vector<TIndexDescImage> all = {IndexDesc("", {2}, true), IndexDesc("ByQty", {3}, false)};
        all.insert(all.end(), indexes.begin(), indexes.end());
        CreateCheckedTable(*db, "T", 0, fields, all);
    }
    static std::vector<uint8_t> Row(TDataCursor& c, const char* name, int32_t qty) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.PutField(2, record.data(), false, false, name);
        c.PutField(3, record.data(), false, false, &qty);
        return record;
    }
    static int32_t Append(TDataCursor& c, const char* name, int32_t qty) {
        std::vector<uint8_t> record = Row(c, name, qty);
        c.AppendRecord(record.data(), true);
        return c.GetRecordNumber();
    }
    static std::string NameOf(TDataCursor& c, const uint8_t* record) {
        bool isNull = true;
        char name[256] = {};
        c.GetField(2, record, isNull, name);
        return isNull ? "null" : name;
    }
    static std::vector<std::string> Names(TDataCursor& c) {
        std::vector<std::string> names;
        std::vector<uint8_t> record(c.GetRecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) names.push_back(NameOf(c, record.data()));
        return names;
    }
    // The first field of a one-field table.
    static std::string FirstFieldOf(TDataCursor& c, const uint8_t* record) {
        bool isNull = true;
        char name[256] = {};
        c.GetField(1, record, isNull, name);
        return isNull ? "null" : name;
    }
    std::string File(const char* extension) const { return dir.File(std::string("T") + extension); }
    static int32_t CounterOf(const std::string& file) { return LoadLE<int32_t>(ReadFileBytes(file).data()); }
};

TEST_F(EditingTest, DuplicatePrimaryKeyChangesNothing) {
    MakeTable();
    TDataCursor& c = Open("T");
    Append(c, "a", 1);
    Append(c, "b", 2);
    const auto data = ReadFileBytes(File(".DAT"));
    const auto index = ReadFileBytes(File(".IDX"));
    const int32_t lastId = c.GetLastAutoIncValue();
    std::vector<uint8_t> record = Row(c, "a", 7);
    const auto error = EngineErrorOf([&] { c.AppendRecord(record.data(), true); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_KEYVIOL);
    // The primary index has no stored name: its errors call it "Primary".
    EXPECT_EQ(error->ErrorIndex, "Primary");
    c.FlushBuffers(true, false, false, false, false);
    EXPECT_EQ(ReadFileBytes(File(".DAT")), data);
    EXPECT_EQ(ReadFileBytes(File(".IDX")), index);
    EXPECT_EQ(c.GetTableRecordCount(), 2);
    EXPECT_EQ(c.GetLastAutoIncValue(), lastId);
    EXPECT_FALSE(c.Table()->HoldsWriteLock());
    EXPECT_EQ(c.LockedRecord(), 0);
}

TEST_F(EditingTest, AppendsTakeSlotsAndIds) {
    MakeTable();
    TDataCursor& c = Open("T");
    EXPECT_EQ(Append(c, "a", 1), 1);
    EXPECT_EQ(Append(c, "b", 2), 2);
    EXPECT_EQ(TDataCursor::GetRecordId(c.GetCurrentRecordBuffer()), 2);
    EXPECT_EQ(Append(c, "c", 3), 3);
    // Delete "b": the next append reuses its slot with a new id.
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_TRUE(c.FindKey(false, Row(c, "b", 0).data(), 0, false, 0, record.data()));
    c.DeleteRecord(record.data(), true);
    EXPECT_EQ(c.GetTableRecordCount(), 2);
    EXPECT_EQ(Append(c, "d", 4), 2);
    EXPECT_EQ(TDataCursor::GetRecordId(c.GetCurrentRecordBuffer()), 4);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "c", "d"}));

    // Suppressed auto-increment: the caller's id, refused when it exists, the last value raised.
    c.SuppressAutoInc(true);
    record = Row(c, "e", 5);
    TDataCursor::SetRecordId(3, record.data());
    EXPECT_EQ(ErrorCodeOf([&] { c.AppendRecord(record.data(), true); }), KAVORI_KEYVIOL);
    TDataCursor::SetRecordId(40, record.data());
    c.AppendRecord(record.data(), true);
    EXPECT_EQ(TDataCursor::GetRecordId(c.GetCurrentRecordBuffer()), 40);
    EXPECT_EQ(c.GetLastAutoIncValue(), 40);
    record = Row(c, "f", 6);
    TDataCursor::SetRecordId(10, record.data());
    c.AppendRecord(record.data(), true);
    EXPECT_EQ(c.GetLastAutoIncValue(), 40);
    c.SuppressAutoInc(false);
    Append(c, "g", 7);
    EXPECT_EQ(TDataCursor::GetRecordId(c.GetCurrentRecordBuffer()), 41);
}

// An append into a reused slot leaves the cursor on the new record in physical order too.
TEST_F(EditingTest, AppendIntoAFreedSlotStandsOnTheNewRecord) {
    MakeTable();
    TDataCursor& c = Open("T");
    for (const char* name : {"a", "b", "c"}) Append(c, name, 1);
    c.SetIndexNumber(kPhysicalOrder);
    ASSERT_TRUE(c.SetToRecordNumber(2));
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
    c.DeleteRecord(record.data(), true);
    ASSERT_TRUE(c.SetToRecordNumber(1));
    record = Row(c, "x", 9);
    c.AppendRecord(record.data(), true);
    EXPECT_EQ(c.GetRecordNumber(), 2);
    ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(NameOf(c, record.data()), "x");
    EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "x", "c"}));
}

// Appends without reposition split the leaf the cursor stands on: its next read still follows the
// index as it is now.
TEST_F(EditingTest, AppendsWithoutRepositionKeepTheCursorInStep) {
    CreateCheckedTable(*db, "T", 0,
                       {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 200),
                        MakeField(3, "Qty", ftInt32), MakeField(4, "Big", ftInt64)},
                       {IndexDesc("", {2}, true)});
    TDataCursor& c = Open("T");
    for (int i = 0; i < 20; ++i) Append(c, ("k" + std::to_string(100 + i)).c_str(), i);
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_TRUE(c.FindKey(false, Row(c, "k105", 0).data(), 0, false, 0, nullptr));
    // Keys in front of the cursor's record: its leaf splits and its key number moves.
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> added = Row(c, ("k100_" + std::to_string(10 + i)).c_str(), i);
        c.AppendRecord(added.data(), false);
    }
    // The append leaves the new record current.
    EXPECT_EQ(NameOf(c, c.GetCurrentRecordBuffer()), "k100_49");
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    EXPECT_EQ(NameOf(c, record.data()), "k101");
    EXPECT_EQ(c.GetCurrentKeyNumber(), 42);
    EXPECT_EQ(c.GetRecordCount(), 60);
}

// A delete without reposition leaves the next read on the record after the deleted one, in key
// and in physical order, at the start, in the middle and at the end.
TEST_F(EditingTest, TheReadAfterADeleteWithoutRepositionGivesTheNextRecord) {
    struct Case {
        uint8_t Index;
        const char* Deleted;
        std::vector<std::string> After;  // the reads that follow
    };
    const Case cases[] = {
        {0, "a", {"b", "c"}},
        {0, "b", {"c"}},
        {0, "c", {}},
        {kPhysicalOrder, "a", {"b", "c"}},
        {kPhysicalOrder, "b", {"c"}},
        {kPhysicalOrder, "c", {}},
    };
    for (const Case& c : cases) {
        testing::ScratchDir folder;
        TDataDirectory* other = session.OpenDirectory("other", folder.Path);
        CreateCheckedTable(*other, "T", 0, {MakeField(1, "Name", ftString, 0, 10)}, {IndexDesc("", {1}, true)});
        {
            TDataCursor cursor(other);
            cursor.SetTableName("T");
            cursor.Open();
            for (const char* name : {"a", "b", "c"}) {
                std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
                cursor.PutField(1, record.data(), false, false, name);
                cursor.AppendRecord(record.data(), true);
            }
            cursor.SetIndexNumber(c.Index);
            std::vector<uint8_t> record(cursor.GetRecordSize());
            cursor.SetToBegin();
            std::string name;
            while (name != c.Deleted && cursor.GetNextRecord(record.data()) == 0)
                name = FirstFieldOf(cursor, record.data());
            cursor.DeleteRecord(record.data(), false);
            std::vector<std::string> after;
            while (cursor.GetNextRecord(record.data()) == 0) after.push_back(FirstFieldOf(cursor, record.data()));
            EXPECT_EQ(after, c.After) << c.Deleted << " index " << int(c.Index);
        }
        session.CloseDirectory(other);
    }
}

TEST_F(EditingTest, ModifyKeepsKeysItDoesNotChange) {
    MakeTable();
    TDataCursor& c = Open("T");
    Append(c, "a", 1);
    Append(c, "b", 2);
    const int32_t indexCounter = CounterOf(File(".IDX"));
    const int32_t dataCounter = CounterOf(File(".DAT"));
    // A non-key field: no key replaced, the index header left alone.
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_TRUE(c.FindKey(false, Row(c, "a", 0).data(), 0, false, 0, record.data()));
    const int64_t big = int64_t{1} << 40;
    c.PutField(4, record.data(), false, false, &big);
    c.ModifyRecord(record.data(), true, true);
    EXPECT_EQ(CounterOf(File(".IDX")), indexCounter);
    EXPECT_EQ(CounterOf(File(".DAT")), dataCounter + 1);
    // Onto another record's key: refused, nothing changed.
    const auto data = ReadFileBytes(File(".DAT"));
    const auto index = ReadFileBytes(File(".IDX"));
    std::vector<uint8_t> changed = record;
    c.PutField(2, changed.data(), false, false, "b");
    EXPECT_EQ(ErrorCodeOf([&] { c.ModifyRecord(changed.data(), true, true); }), KAVORI_KEYVIOL);
    EXPECT_EQ(ReadFileBytes(File(".DAT")), data);
    EXPECT_EQ(ReadFileBytes(File(".IDX")), index);
    // Onto its own key: accepted; a new key moves the record.
    c.ModifyRecord(record.data(), true, true);
    c.PutField(2, changed.data(), false, false, "z");
    c.ModifyRecord(changed.data(), true, true);
    EXPECT_EQ(NameOf(c, c.GetCurrentRecordBuffer()), "z");
    EXPECT_EQ(Names(c), (std::vector<std::string>{"b", "z"}));
    EXPECT_EQ(CounterOf(File(".IDX")), indexCounter + 1);
}

TEST_F(EditingTest, ValidityChecks) {
    std::vector<TFieldDescImage> extra = {MakeField(5, "Min1", ftInt32), MakeField(6, "Req", ftString, 0, 8),
                                          MakeField(7, "Max64", ftInt64)};
    extra[0][fdMinValue] = 1;
    extra[0][fdMinValue + 1] = '1';
    testing::SetSlotText(extra[2], fdMaxValue, "4294967296");
    extra[1][fdRequired] = 1;
    MakeTable(extra);
    TDataCursor& c = Open("T");
    auto record = [&](int32_t min, const char* req, int64_t max) {
        std::vector<uint8_t> r = Row(c, "n", 1);
        c.PutField(5, r.data(), false, false, &min);
        c.PutField(6, r.data(), false, false, req);
        c.PutField(7, r.data(), false, false, &max);
        return r;
    };
    std::vector<uint8_t> r = record(1, "   ", 0);
    const auto error = EngineErrorOf([&] { c.AppendRecord(r.data(), true); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_REQDERR);
    EXPECT_NE(std::string(error->what()).find("A value must be provided for the field 'Req' in the table 'T'"),
              std::string::npos);
    r = record(1, "x", 0);
    c.PutField(5, r.data(), false, false, nullptr);
    EXPECT_EQ(ErrorCodeOf([&] { c.AppendRecord(r.data(), true); }), KAVORI_MINVALERR);
    r = record(1, "x", 4294967297LL);
    EXPECT_EQ(ErrorCodeOf([&] { c.AppendRecord(r.data(), true); }), KAVORI_MAXVALERR);
    r = record(1, "x", 4294967295LL);
    c.AppendRecord(r.data(), true);
    EXPECT_EQ(c.GetTableRecordCount(), 1);
}

TEST_F(EditingTest, DeletesAndHeldRecords) {
    MakeTable();
    TDataCursor& c = Open("T");
    Append(c, "a", 1);
    Append(c, "b", 2);
    TDataCursor& other = Open("T");
    std::vector<uint8_t> record(other.GetRecordSize());
    ASSERT_TRUE(other.FindKey(false, Row(other, "a", 0).data(), 0, false, 0, record.data()));
    ASSERT_EQ(other.GetCurrentRecord(record.data(), true), 0);
    EXPECT_EQ(other.LockedRecord(), 1);
    ASSERT_TRUE(c.FindKey(false, Row(c, "a", 0).data(), 0, false, 0, record.data()));
    EXPECT_EQ(ErrorCodeOf([&] { c.DeleteRecord(record.data(), true); }), KAVORI_RECLOCKFAILED);
    // The holder itself may change it, in the same process, after its read bracket ended.
    c.PutField(3, record.data(), false, false, nullptr);
    other.ModifyRecord(record.data(), true, true);
    EXPECT_EQ(other.LockedRecord(), 0);
    c.DeleteRecord(record.data(), true);

    const int64_t length = testing::FileSize(File(".DAT"));
    ASSERT_TRUE(c.SetToRecordNumber(1));
    ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
    c.DeleteRecord(record.data(), true);
    EXPECT_EQ(c.GetTableRecordCount(), 0);
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(testing::FileSize(File(".DAT")), length);
    EXPECT_EQ(c.GetFirstFreeRecord(), 2);
    EXPECT_EQ(Names(c), std::vector<std::string>{});
    c.SetIndexNumber(kPhysicalOrder);
    EXPECT_EQ(Names(c), std::vector<std::string>{});
}

TEST_F(EditingTest, ChangeCountersMoveOncePerAppend) {
    MakeTable();
    TDataCursor& c = Open("T");
    const int32_t data = CounterOf(File(".DAT"));
    const int32_t index = CounterOf(File(".IDX"));
    for (int i = 0; i < 5; ++i) Append(c, ("a" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(CounterOf(File(".DAT")), data + 5);
    EXPECT_EQ(CounterOf(File(".IDX")), index + 5);

    db->StartTransaction();
    for (int i = 0; i < 5; ++i) Append(c, ("b" + std::to_string(i)).c_str(), i);
    db->Commit(true, false);
    EXPECT_EQ(CounterOf(File(".DAT")), data + 11);
    EXPECT_EQ(CounterOf(File(".IDX")), index + 11);

    const auto dataBytes = ReadFileBytes(File(".DAT"));
    const auto indexBytes = ReadFileBytes(File(".IDX"));
    db->StartTransaction();
    for (int i = 0; i < 5; ++i) Append(c, ("c" + std::to_string(i)).c_str(), i);
    db->Rollback();
    EXPECT_EQ(ReadFileBytes(File(".DAT")), dataBytes);
    EXPECT_EQ(ReadFileBytes(File(".IDX")), indexBytes);
    EXPECT_EQ(Names(c).size(), 10u);
}

// A rollback that changed nothing leaves the caches of the open tables warm: a scan after it reads
// no more from disk than a scan of the warm table does. A rollback that took back a change empties
// them, and the scan after it reads the table again.
TEST_F(EditingTest, RollbackThatChangedNothingKeepsTheCacheWarm) {
    MakeTable();
    TDataCursor& c = Open("T");
    for (int i = 0; i < 300; ++i) Append(c, ("n" + std::to_string(1000 + i)).c_str(), i % 13);
    // Read system calls of this process (a constant number for the look itself).
    auto readCalls = [] {
        std::ifstream io("/proc/self/io");
        std::string name;
        int64_t value = 0;
        while (io >> name >> value) {
            if (name == "syscr:") return value;
        }
        return int64_t{-1};
    };
    auto scanReads = [&] {
        const int64_t before = readCalls();
        EXPECT_EQ(Names(c).size(), 300u);
        return readCalls() - before;
    };
    ASSERT_GE(readCalls(), 0);
    scanReads();
    const int64_t warm = scanReads();

    db->StartTransaction();
    db->Rollback();
    EXPECT_EQ(scanReads(), warm);

    db->StartTransaction();
    EXPECT_EQ(Names(c).size(), 300u);
    db->Rollback();
    EXPECT_EQ(scanReads(), warm);

    db->StartTransaction();
    Append(c, "extra", 1);
    db->Rollback();
    EXPECT_GT(scanReads(), warm);
    EXPECT_EQ(scanReads(), warm);
}

// A view in record order keeps the active records it found while the table stands still, and sees
// every change another cursor makes: deletions, one taken back by a rollback, and a deletion
// followed by an append into a freed slot, which leaves the table's slots and count as they were.
TEST_F(EditingTest, RecordOrderViewFollowsAnotherCursorsChanges) {
    MakeTable();
    TDataCursor& viewer = Open("T");
    TDataCursor& writer = Open("T");
    viewer.SetIndexNumber(kPhysicalOrder);
    for (const char* name : {"a", "b", "c", "d", "e"}) Append(writer, name, 1);
    std::vector<uint8_t> record(writer.GetRecordSize());
    // Deletes the n-th record in record order.
    const auto deleteRecord = [&](int32_t n) {
        writer.SetIndexNumber(kPhysicalOrder);
        ASSERT_TRUE(writer.SetToRecordNumber(n));
        ASSERT_EQ(writer.GetCurrentRecord(record.data(), false), 0);
        writer.DeleteRecord(record.data(), true);
    };
    const auto seen = [&] {
        viewer.Refresh();
        return Names(viewer);
    };
    using Names_ = std::vector<std::string>;
    EXPECT_EQ(seen(), (Names_{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(seen(), (Names_{"a", "b", "c", "d", "e"}));

    deleteRecord(2);
    EXPECT_EQ(seen(), (Names_{"a", "c", "d", "e"}));

    db->StartTransaction();
    deleteRecord(3);
    EXPECT_EQ(seen(), (Names_{"a", "c", "e"}));
    db->Rollback();
    EXPECT_EQ(seen(), (Names_{"a", "c", "d", "e"}));

    // One record goes and another takes a freed slot: the slots and the count are as they were.
    deleteRecord(2);
    Append(writer, "f", 1);
    EXPECT_EQ(seen(), (Names_{"a", "f", "d", "e"}));
    EXPECT_EQ(viewer.GetRecordCount(), 4);

    // A new record takes the free slot and then another goes: the count and the slots in the file
    // are as they were, the slots in use are not.
    Append(writer, "g", 1);
    deleteRecord(4);
    EXPECT_EQ(seen(), (Names_{"a", "g", "f", "e"}));
    EXPECT_EQ(viewer.GetRecordCount(), 4);

    // A rollback takes the change counters back, and one change after it brings them to the values
    // they had inside the transaction: the view takes in what the rollback gave back all the same,
    // read on as it stands and refreshed.
    db->StartTransaction();
    deleteRecord(2);
    EXPECT_EQ(seen(), (Names_{"a", "f", "e"}));
    db->Rollback();
    deleteRecord(4);
    EXPECT_EQ(Names(viewer), (Names_{"a", "g", "f"}));
    EXPECT_EQ(seen(), (Names_{"a", "g", "f"}));
    EXPECT_EQ(viewer.GetRecordCount(), 3);
}

// A full table refuses an append before any key is added.
TEST_F(EditingTest, FullTableKeepsNoKeys) {
    MakeTable();
    TDataCursor& c = Open("T");
    Append(c, "a", 1);
    c.Table()->DataFile().SetNextRecordNo(kMaxRecordCount + 1);
    std::vector<uint8_t> record = Row(c, "b", 2);
    EXPECT_EQ(ErrorCodeOf([&] { c.AppendRecord(record.data(), true); }), KAVORI_TABLEFULL);
    c.Table()->DataFile().SetNextRecordNo(2);
    EXPECT_EQ(c.GetTableRecordCount(), 1);
    c.SetIndexName("ByQty");
    EXPECT_EQ(Names(c), std::vector<std::string>{"a"});
    c.SetIndexNumber(0);
    EXPECT_EQ(Names(c), std::vector<std::string>{"a"});
}

// With the last record id at the largest value no record can be added, and the error says why: the
// id range is exhausted. Nothing is added.
TEST_F(EditingTest, AppendAtTheLastIdSaysTheIdRangeIsExhausted) {
    MakeTable();
    TDataCursor& c = Open("T");
    Append(c, "a", 1);
    c.Table()->DataFile().SetLastAutoIncValue(INT32_MAX);
    std::vector<uint8_t> record = Row(c, "b", 2);
    const auto error = EngineErrorOf([&] { c.AppendRecord(record.data(), true); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_FLDLIMIT);
    EXPECT_EQ(error->Message,
              "KAVORI Engine Error # 9492 Maximum or minimum limits on number of fields, auto-increment field value, "
              "or field size exceeded in the table 'T' - the record id range is exhausted (the last id is "
              "2147483647)");
    EXPECT_EQ(c.GetTableRecordCount(), 1);
    EXPECT_EQ(c.GetLastAutoIncValue(), INT32_MAX);
    c.SetIndexName("ByQty");
    EXPECT_EQ(Names(c), std::vector<std::string>{"a"});
}

// A change that fails after its first key change takes back its keys, the slot, the record count
// and the auto-increment value; the root page of the Qty index is damaged. A modify or delete
// changes the primary key before the Qty index's, an append the status key and the keys of the
// later indexes first (with a third index, its key).
TEST_F(EditingTest, FailedChangesAreUndone) {
    enum Op { kAppend, kModify, kDelete };
    // The damaged index is ByQty (descriptor 1), or ByBig (2), the last one a change reaches: the
    // keys taken out of the indexes before it go back, each into its own index.
    struct Case {
        Op op;
        bool thirdIndex;
        int damaged = 1;
    };
    for (const Case& test : {Case{kAppend, false}, Case{kAppend, true}, Case{kModify, false}, Case{kDelete, false},
                             Case{kDelete, true}, Case{kDelete, true, 2}}) {
        const Op op = test.op;
        SCOPED_TRACE(std::to_string(op) + (test.thirdIndex ? " with a third index" : "") + ", descriptor " +
                     std::to_string(test.damaged) + " damaged");
        cursors.clear();
        for (const char* ext : {".DAT", ".IDX", ".BLB"}) std::filesystem::remove(File(ext));
        if (test.thirdIndex)
            MakeTable({}, {IndexDesc("ByBig", {4}, false)});
        else
            MakeTable();
        {
            TDataCursor& c = Open("T");
            Append(c, "a", 1);
            Append(c, "b", 2);
            c.Close(false);
        }
        cursors.clear();
        std::vector<uint8_t> header = ReadFileBytes(File(".IDX"));
        const int32_t root =
            LoadLE<int32_t>(&header[kIdxDescriptorsOfs + test.damaged * kIndexDescSize + kIdxDescRootPageOfs]);
        ASSERT_GT(root, 0);
        testing::PatchFileBytes(File(".IDX"), int64_t{root} * kIndexPageSize, std::vector<uint8_t>(64, 0xFF));
        const auto data = ReadFileBytes(File(".DAT"));

        TDataCursor& c = Open("T");
        std::vector<uint8_t> record(c.GetRecordSize());
        ASSERT_TRUE(c.FindKey(false, Row(c, "a", 0).data(), 0, false, 0, record.data()));
        std::vector<uint8_t> changed = Row(c, "c", 3);
        const int32_t code = ErrorCodeOf([&] {
            if (op == kAppend) c.AppendRecord(changed.data(), true);
            if (op == kModify) c.ModifyRecord(changed.data(), true, true);
            if (op == kDelete) c.DeleteRecord(record.data(), true);
        });
        EXPECT_EQ(code, KAVORI_INDEXCORRUPT);
        EXPECT_EQ(c.GetTableRecordCount(), 2);
        EXPECT_EQ(c.GetLastAutoIncValue(), 2);
        EXPECT_EQ(c.GetPhysicalRecordTotal(), 2);
        EXPECT_FALSE(c.Table()->HoldsWriteLock());
        EXPECT_EQ(c.LockedRecord(), 0);
        EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "b"}));
        if (test.thirdIndex && test.damaged != 2) {
            c.SetIndexName("ByBig");
            EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "b"}));
        }
        if (test.damaged != 1) {
            c.SetIndexName("ByQty");
            EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "b"}));
            // The key put back is the record's own: a search by it finds the record.
            ASSERT_TRUE(c.FindKey(false, Row(c, "", 1).data(), 0, false, 0, record.data()));
            EXPECT_EQ(NameOf(c, record.data()), "a");
        }
        c.SetIndexNumber(kPhysicalOrder);
        EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "b"}));
        c.Close(false);
        EXPECT_EQ(ReadFileBytes(File(".DAT")), data);
    }
}

TEST_F(EditingTest, LockProtocols) {
    MakeTable();
    TDataCursor& c = Open("T");
    Append(c, "a", 1);
    TDataCursor& other = Open("T");
    std::vector<uint8_t> mine(c.GetRecordSize());
    std::vector<uint8_t> theirs(other.GetRecordSize());
    ASSERT_TRUE(c.SetToRecordNumber(1));
    ASSERT_EQ(c.GetCurrentRecord(mine.data(), false), 0);
    ASSERT_TRUE(other.SetToRecordNumber(1));
    ASSERT_EQ(other.GetCurrentRecord(theirs.data(), false), 0);
    int32_t qty = 5;
    other.PutField(3, theirs.data(), false, false, &qty);
    other.ModifyRecord(theirs.data(), true, true);

    // Pessimistic: the lock finds the record changed, refuses and leaves it unlocked.
    EXPECT_EQ(ErrorCodeOf([&] { c.GetCurrentRecord(mine.data(), true); }), KAVORI_KEYORRECDELETED);
    EXPECT_EQ(c.LockedRecord(), 0);
    EXPECT_FALSE(c.Table()->IsRecordLocked(1));

    // Optimistic: the post finds it changed, and keeps refusing until the edit is cancelled.
    session.SetLockProtocol(lpOptimistic);
    ASSERT_EQ(c.GetCurrentRecord(mine.data(), false), 0);
    qty = 6;
    other.PutField(3, theirs.data(), false, false, &qty);
    other.ModifyRecord(theirs.data(), true, true);
    qty = 7;
    c.PutField(3, mine.data(), false, false, &qty);
    EXPECT_EQ(ErrorCodeOf([&] { c.ModifyRecord(mine.data(), true, true); }), KAVORI_KEYORRECDELETED);
    EXPECT_EQ(ErrorCodeOf([&] { c.ModifyRecord(mine.data(), true, true); }), KAVORI_KEYORRECDELETED);
    c.CancelRecord();
    c.ModifyRecord(mine.data(), true, true);
    ASSERT_EQ(other.GetCurrentRecord(theirs.data(), false), 0);
    bool isNull = true;
    other.GetField(3, theirs.data(), isNull, &qty);
    EXPECT_EQ(qty, 7);
    EXPECT_FALSE(c.Table()->IsRecordLocked(1));
}

}  // namespace
}  // namespace kavori
