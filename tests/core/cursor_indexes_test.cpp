// Adding and deleting indexes, the record status index of a recreated index file, sorting a table's
// records and taking a key-violating record out of a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "table_test_support.h"
#include "tests/common/file_bytes.h"
#include "tests/storage/index_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;
using testing::ReadFileBytes;

// [ID auto-increment, Name string(10), Qty int32].
std::vector<TFieldDescImage> NameQtyFields() {
    // The first argument of MakeField is the field number, and the tests use these numbers in
    // IndexDesc, PutField and GetField: 2 is Name and 3 is Qty.
    return {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
            MakeField(3, "Qty", ftInt32)};
}

// What one key of an index holds.
struct Entry {
    std::vector<uint8_t> Key;
    // The record number of the slot the key points to, counted from 1.
    int32_t Link = 0;
};

class IndexesTest : public testing::DirectoryTest {
protected:
    // A new exclusive cursor on the table.
    TDataCursor& OpenExclusive(const std::string& name) {
        // The fixture's cursor list owns the cursor, so the returned reference stays valid when
        // the list grows, and it outlives any inner block of a test. A test that needs the table
        // closed must therefore call Close itself.
        cursors.push_back(std::make_unique<TDataCursor>(db));
        TDataCursor& c = *cursors.back();
        c.SetTableName(name);
        // Exclusive access has to be asked for before Open, which is what takes the table.
        c.SetExclusive(true);
        c.Open();
        return c;
    }

    // Builds a record image with Name and Qty set and the ID field left at zero bytes. The cursor
    // is needed for the record size and the field layout, so it must be open.
    static std::vector<uint8_t> Row(TDataCursor& c, const std::string& name, int32_t qty) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.PutField(2, record.data(), false, false, name.c_str());
        c.PutField(3, record.data(), false, false, &qty);
        return record;
    }

    // The null flag is dropped, so this suits records whose Qty was set, as Row does.
    static int32_t QtyOf(TDataCursor& c, const std::vector<uint8_t>& record) {
        bool isNull = true;
        int32_t qty = 0;
        c.GetField(3, record.data(), isNull, &qty);
        return qty;
    }

    // Qty of the records of the active index, in its order.
    static std::vector<int32_t> ReadQty(TDataCursor& c) {
        std::vector<int32_t> values;
        std::vector<uint8_t> record(c.GetRecordSize());
        // Reading starts from the beginning whatever the cursor's position was, and leaves the
        // cursor past the last record. GetNextRecord returns 0 for as long as it delivers a
        // record.
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) values.push_back(QtyOf(c, record));
        return values;
    }

    // Deletes the record in that slot through the cursor.
    static void DeleteSlot(TDataCursor& c, int32_t recordNo) {
        const uint8_t index = c.IndexNo();
        // In physical order a bookmark is just the record number as a little-endian int32, so a
        // slot can be reached without building an index key. The index that was active is selected
        // again at the end.
        c.SetIndexNumber(kPhysicalOrder);
        uint8_t bookmark[kKeyBufferSize] = {};
        StoreLE<int32_t>(bookmark, recordNo);
        ASSERT_TRUE(c.SetToBookmark(bookmark, false, false));
        c.DeleteRecord(nullptr, false);
        c.SetIndexNumber(index);
    }

    // The keys of index `slot` in order, after a full structural check of its tree and free chain.
    static std::vector<Entry> Keys(TDataCursor& c, uint8_t slot) {
        // The walk reads the index file's pages directly and does not go through the cursor's
        // view, so an active range or a current position does not affect the result. Slot 0 is the
        // primary index, and secondary indexes start at 1.
        indextest::ByteCursor cursor(slot);
        indextest::TreeWalk walk;
        indextest::WalkTree(c.Table()->IndexFile(), cursor, walk);
        std::vector<Entry> entries;
        for (const auto& [key, link] : walk.Entries) entries.push_back({key, link});
        return entries;
    }

    // Pages on the free chain of index slot `slot`.
    static size_t FreePages(TDataCursor& c, uint8_t slot) {
        // The same walk as in Keys, but it reports the pages the slot has given up, which shows
        // whether a refused or deleted index left its pages for reuse.
        indextest::ByteCursor cursor(slot);
        indextest::TreeWalk walk;
        indextest::WalkTree(c.Table()->IndexFile(), cursor, walk);
        return walk.FreePages.size();
    }

    // The record status index agrees with the data file: one key per record slot, linked to it,
    // with the slot's deleted flag and record id; the record count is that of the active slots.
    static void ExpectStatusIndexMatchesData(TDataCursor& c, const std::string& what) {
        TDataTable& table = *c.Table();
        const int32_t total = c.GetPhysicalRecordTotal();
        std::vector<Entry> keys = Keys(c, kRecordStatusIndex);
        // The tree yields keys in key order, which groups them by status. Sorting by link puts the
        // key of record slot n at position n - 1, where the loop looks for it.
        std::sort(keys.begin(), keys.end(), [](const Entry& a, const Entry& b) { return a.Link < b.Link; });
        // A fatal check, because the loop indexes keys by slot number and would run past the end
        // if a key were missing. Together with the link comparison below it also rules out two
        // keys for one slot.
        ASSERT_EQ(keys.size(), static_cast<size_t>(total)) << what;
        int32_t active = 0;
        for (int32_t n = 1; n <= total; ++n) {
            TRecord* r = nullptr;
            ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, true, r));
            // Status and id are copied out before ReleaseRecord, since the buffer belongs to the
            // record and must not be read after it is given back. A status byte of 0 marks an
            // active record.
            const uint8_t status = r->GetBuffer()[0];
            const int32_t id = TDataCursor::GetRecordId(r->GetBuffer());
            table.ReleaseRecord(r);
            if (status == 0) ++active;
            // The expected key is 5 bytes: the status byte, then the 4-byte record id in the form
            // that sorts correctly when compared byte by byte.
            std::vector<uint8_t> expected(5, 0);
            expected[0] = status;
            IntToSortKey(id, expected.data() + 1);
            const Entry& entry = keys[static_cast<size_t>(n - 1)];
            EXPECT_EQ(entry.Link, n) << what;
            EXPECT_EQ(entry.Key, expected) << what << ", slot " << n;
        }
        // The table's own record count is kept apart from the keys, so it is compared with the
        // active slots counted here. Deleted slots still have a status key but do not count.
        EXPECT_EQ(c.GetTableRecordCount(), active) << what;
    }
};

// ---- AddIndex --------------------------------------------------------------------------------------

TEST_F(IndexesTest, AddIndexKeysEveryActiveRecordWhateverTheCursorSees) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {2}, true)});
    TDataCursor& c = OpenExclusive("T");
    const std::vector<int32_t> qty = {50, 20, 40, 10, 30, 60};
    // Records land in slots 1 to 6 in this order, so slot 3, deleted next, is the one with Qty 40.
    for (size_t i = 0; i < qty.size(); ++i) LoadRecord(c, Row(c, "n" + std::to_string(i), qty[i]));
    DeleteSlot(c, 3);
    // A range that holds no record: the new index still gets every record's key.
    c.SetRange(false, Row(c, "x", 0).data(), 0, Row(c, "y", 0).data(), 0);
    // The names all begin with "n", so nothing falls between "x" and "y". This proves the range is
    // in force before the index is added.
    ASSERT_EQ(c.GetRecordCount(), 0);

    c.AddIndex(IndexDesc("ByQty", {3}, false).data(), false);
    // The primary index is not part of this count, so one secondary index gives 1. Adding it also
    // leaves the primary index active.
    EXPECT_EQ(c.GetIndexCount(), 1);
    EXPECT_EQ(c.IndexNo(), 0);
    TIndexDescImage desc{};
    EXPECT_EQ(c.GetIndexDesc(1, desc.data()), 5 + 4);  // the Qty field and its null byte, then the record id
    EXPECT_EQ(IndexDescFieldCount(desc.data()), 1);
    // The links show which slots were keyed and in what order: Qty 10, 20, 30, 50 and 60 sit in
    // slots 4, 2, 5, 1 and 6. Slot 3 is absent because its record was deleted.
    std::vector<int32_t> links;
    for (const Entry& e : Keys(c, 1)) links.push_back(e.Link);
    EXPECT_EQ(links, (std::vector<int32_t>{4, 2, 5, 1, 6}));
    c.SetIndexName("ByQty");
    EXPECT_EQ(ReadQty(c), (std::vector<int32_t>{10, 20, 30, 50, 60}));
}

TEST_F(IndexesTest, UniqueIndexOverEqualKeysIsRefusedAndTheTableStaysAsItWas) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {2}, true)});
    TDataCursor& c = OpenExclusive("T");
    // Qty equals i except in the last record, which repeats the 7 of the eighth. That single pair
    // breaks uniqueness on Qty, while the names stay distinct for the primary index.
    for (int i = 0; i < 300; ++i) LoadRecord(c, Row(c, "n" + std::to_string(i), i == 299 ? 7 : i));
    const int32_t pages = c.Table()->IndexFile().GetPageCount();
    // Physical order is chosen so that the check after the refusal can tell that the cursor's
    // active index was put back and not reset to the primary index.
    c.SetIndexNumber(kPhysicalOrder);

    const auto error = EngineErrorOf([&] { c.AddIndex(IndexDesc("ByQty", {3}, true).data(), false); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_KEYVIOL);
    EXPECT_NE(std::string(error->what()).find("'ByQty'"), std::string::npos) << error->what();
    // No record was given up, the index is gone and the pages it took wait on its slot's free chain.
    EXPECT_EQ(c.GetIndexCount(), 0);
    EXPECT_EQ(c.IndexNo(), kPhysicalOrder);
    EXPECT_EQ(c.GetTableRecordCount(), 300);
    ExpectStatusIndexMatchesData(c, "after the refusal");
    EXPECT_EQ(Keys(c, 0).size(), 300u);
    // The file does not shrink after the refusal. The pages it grew by must be exactly those on
    // the free chain of slot 1, otherwise some would be lost to the file.
    const int32_t grown = c.Table()->IndexFile().GetPageCount();
    ASSERT_GT(grown, pages);
    EXPECT_EQ(FreePages(c, 1), static_cast<size_t>(grown - pages));

    // The same index, not unique, is added.
    c.AddIndex(IndexDesc("ByQty", {3}, false).data(), false);
    // The keys are found in slot 1, so the refused attempt did not use up the slot number.
    EXPECT_EQ(Keys(c, 1).size(), 300u);
}

TEST_F(IndexesTest, KeyFieldsAreCheckedBeforeAnythingChanges) {
    // Key sizes plus null bytes: A 252, B 252, C 18, D 19.
    CreateCheckedTable(
        *db, "T", 0,
        {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "A", ftString, 0, 250),
         MakeField(3, "B", ftString, 0, 250), MakeField(4, "C", ftString, 0, 16), MakeField(5, "D", ftString, 0, 17)},
        {IndexDesc("", {}, true)});
    TDataCursor& c = OpenExclusive("T");
    // The two records differ in each string field, so a unique index over any of these fields can
    // be built.
    for (const char* text : {"one", "two"}) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        for (uint16_t f = 2; f <= 5; ++f) c.PutField(f, record.data(), false, false, text);
        LoadRecord(c, record);
    }
    struct Case {
        const char* name;
        std::vector<uint16_t> fields;
        // KAVORI_NONE means the index is expected to be added. A null message leaves the error
        // text unchecked.
        uint16_t code;
        const char* message;
    };
    // The sizes sit on both sides of the limit: Wide needs 252 + 252 + 19 = 523 bytes and is
    // refused, Widest needs 252 + 252 + 18 = 522 and fits. Widest comes last, as it is the one
    // case that adds an index.
    const std::vector<Case> cases = {
        {"Wide", {2, 3, 5}, KAVORI_INVALIDKEY, "Invalid key size specified in the index 'Wide' for the table 'T'"},
        {"Empty", {}, KAVORI_INVALIDKEY, "Invalid key size specified in the index 'Empty' for the table 'T'"},
        {"Unknown", {2, 9}, KAVORI_INVALIDIDXDESC, nullptr},
        {"Widest", {2, 3, 4}, KAVORI_NONE, nullptr},
    };
    for (const Case& k : cases) {
        const uint8_t count = c.GetIndexCount();
        const auto error = EngineErrorOf([&] { c.AddIndex(IndexDesc(k.name, k.fields, true).data(), false); });
        // No error is mapped to KAVORI_NONE, so one comparison covers both refusals and success.
        EXPECT_EQ(error ? error->ErrorCode : uint16_t{KAVORI_NONE}, k.code) << k.name;
        if (k.message != nullptr && error) {
            EXPECT_NE(std::string(error->what()).find(k.message), std::string::npos) << error->what();
        }
        if (k.code != KAVORI_NONE) {
            EXPECT_EQ(c.GetIndexCount(), count) << k.name;
        }
    }
    // Just the Widest index may exist now, and the checks below read it as index 1.
    ASSERT_EQ(c.GetIndexCount(), 1);
    TIndexDescImage desc{};
    // The unique index has the bare sum of its field sizes, 522. The non-unique ByQty index in the
    // first test has 4 more bytes for the record id.
    EXPECT_EQ(c.GetIndexDesc(1, desc.data()), 522);
    EXPECT_EQ(Keys(c, 1).size(), 2u);
}

TEST_F(IndexesTest, IndexChangesAndSortsNeedAnExclusiveCursor) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true)});
    TDataCursor& shared = Open("T");
    // The table is open but not exclusively. The three calls must fail on that ground even where
    // their other arguments would do nothing useful, such as the empty sort field list.
    EXPECT_EQ(ErrorCodeOf([&] { shared.AddIndex(IndexDesc("ByQty", {3}, false).data(), false); }),
              KAVORI_NEEDEXCLACCESS);
    EXPECT_EQ(ErrorCodeOf([&] { shared.DeleteIndex("", true); }), KAVORI_NEEDEXCLACCESS);
    EXPECT_EQ(ErrorCodeOf([&] { shared.SortRecords({}, false, false, TSortCallbacks{}, -1); }), KAVORI_NEEDEXCLACCESS);
    EXPECT_EQ(shared.GetIndexCount(), 0);
}

TEST_F(IndexesTest, TemporaryIndexNeedsNoExclusiveCursor) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true)});
    TDataCursor& c = Open("T");
    for (const int32_t qty : {3, 1, 2}) LoadRecord(c, Row(c, "n", qty));
    TIndexDescImage scratch = IndexDesc("Scratch", {3}, false);
    // This one byte in the descriptor marks the index as temporary, and it is what lets AddIndex
    // accept a cursor that is not exclusive.
    scratch[kIdxDescTemporaryOfs] = 1;
    c.AddIndex(scratch.data(), false);
    ASSERT_EQ(c.GetIndexCount(), 1);
    c.SetIndexName("Scratch");
    EXPECT_EQ(ReadQty(c), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(IndexesTest, ProgressComesAtStepsOfTheIntervalAndEndsWithOne100) {
    struct Case {
        int records;
        uint16_t steps;  // the session's progress steps: the interval is 100 div steps
        std::vector<uint16_t> reports;
    };
    std::vector<uint16_t> tens;
    for (uint16_t p = 10; p <= 100; p += 10) tens.push_back(p);
    // Percentages are rounded down and reported once they pass the next interval. With 7 records
    // and 4 steps the interval is 25: of 14, 28, 42, 57, 71, 85 and 100, the values 28, 57, 85 and
    // 100 are reported. Zero steps leaves just the closing 100.
    const std::vector<Case> cases = {
        {3, 10, {33, 66, 100}},
        {7, 4, {28, 57, 85, 100}},
        {200, 10, tens},
        {5, 0, {100}},
    };
    int table = 0;
    for (const Case& k : cases) {
        // Each case gets its own table, so its record count and index list start from nothing.
        const std::string name = "T" + std::to_string(++table);
        CreateCheckedTable(*db, name, 0, NameQtyFields(), {IndexDesc("", {}, true)});
        TDataCursor& c = OpenExclusive(name);
        for (int i = 0; i < k.records; ++i) LoadRecord(c, Row(c, "n", i));
        // The steps belong to the session and not the cursor, so they are set again for each case
        // before the index is built.
        session.SetProgressSteps(k.steps);
        std::vector<uint16_t> reports;
        c.IndexProgressCallback.Owner = &reports;
        // The lambda captures nothing, so that it can serve as a plain function pointer. It
        // reaches the report list through Owner.
        c.IndexProgressCallback.Func = [](void* owner, TDataCursor*, uint16_t percent) {
            static_cast<std::vector<uint16_t>*>(owner)->push_back(percent);
        };
        c.AddIndex(IndexDesc("ByQty", {3}, false).data(), false);
        EXPECT_EQ(reports, k.reports) << k.records << " records, " << k.steps << " steps";
    }
}

// ---- DeleteIndex -----------------------------------------------------------------------------------

TEST_F(IndexesTest, DeleteIndexByNameFreesItsPagesAndMakesThePrimaryIndexActive) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {2}, true), IndexDesc("ByQty", {3}, false)});
    TDataCursor& c = OpenExclusive("T");
    // Qty is the insertion position, so values read back tell which name came up: a, b, c, d, e
    // gives 3, 1, 4, 0, 2.
    const std::vector<std::string> names = {"d", "b", "e", "a", "c"};
    for (size_t i = 0; i < names.size(); ++i) LoadRecord(c, Row(c, names[i], static_cast<int32_t>(i)));
    c.SetIndexName("ByQty");
    const int32_t pages = c.Table()->IndexFile().GetPageCount();

    // An unknown name is refused and leaves the index list alone.
    EXPECT_EQ(ErrorCodeOf([&] { c.DeleteIndex("ByName", true); }), KAVORI_INVALIDINDEXNAME);
    EXPECT_EQ(c.GetIndexCount(), 1);

    // The name is matched without regard to case or surrounding blanks. ByQty is the active index
    // here, so deleting it forces the cursor to choose another.
    c.DeleteIndex("  byqty ", true);
    EXPECT_EQ(c.GetIndexCount(), 0);
    EXPECT_EQ(c.IndexNo(), 0);
    EXPECT_TRUE(c.BeforeFirst());
    EXPECT_EQ(ReadQty(c), (std::vector<int32_t>{3, 1, 4, 0, 2}));  // by name
    EXPECT_EQ(FreePages(c, 1), 1u);
    c.AddIndex(IndexDesc("ByQty", {3}, false).data(), false);
    EXPECT_EQ(c.Table()->IndexFile().GetPageCount(), pages);  // the freed page serves again

    // The primary index: the table keeps its records in insertion order from then on.
    c.DeleteIndex("", true);
    // The empty name selects the primary index. It was the active one, so the cursor must fall
    // back to record number order, and the secondary index count stays at 1.
    EXPECT_TRUE(c.HasNoPrimaryIndex());
    EXPECT_TRUE(c.IsRecordNumberOrder());
    EXPECT_EQ(c.GetIndexCount(), 1);
    // Slot 0 remains readable as a tree without keys.
    EXPECT_TRUE(Keys(c, 0).empty());
    EXPECT_EQ(ReadQty(c), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    std::vector<uint8_t> record = Row(c, "a", 9);  // a name the primary index would have refused
    c.AppendRecord(record.data(), false);
    EXPECT_EQ(ReadQty(c), (std::vector<int32_t>{0, 1, 2, 3, 4, 9}));
    c.SetIndexName("ByQty");
    // ByQty lives on without a primary index and was kept up by the append, which is why the new
    // record shows up here too.
    EXPECT_EQ(ReadQty(c), (std::vector<int32_t>{0, 1, 2, 3, 4, 9}));
}

// ---- The record status index of a recreated index file ----------------------------------------------

TEST_F(IndexesTest, OpenAfterTheIndexFileWasDeletedRebuildsTheRecordStatusIndex) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {2}, true), IndexDesc("ByQty", {3}, false)});
    std::string indexFile;
    {
        TDataCursor& c = OpenExclusive("T");
        for (int i = 0; i < 10; ++i) LoadRecord(c, Row(c, "n" + std::to_string(i), 100 - i));
        // Slot n holds Qty 101 - n, so this removes 99, 96 and 92 and leaves the seven values
        // expected below.
        for (const int32_t n : {2, 5, 9}) DeleteSlot(c, n);
        indexFile = c.Table()->FileNameWithExt(".IDX");
        // The cursor outlives this block, so it is closed by hand before the index file is
        // removed.
        c.Close(false);
    }
    ASSERT_TRUE(std::filesystem::remove(indexFile));

    TDataCursor& c = Open("T");
    // The definitions of both indexes were stored in the index file and went with it. Just the
    // record status index can be rebuilt from the data file.
    EXPECT_TRUE(c.HasNoPrimaryIndex());
    EXPECT_EQ(c.GetIndexCount(), 0);
    EXPECT_EQ(c.GetTableRecordCount(), 7);
    ExpectStatusIndexMatchesData(c, "after the open");
    EXPECT_EQ(ReadQty(c), (std::vector<int32_t>{100, 98, 97, 95, 94, 93, 91}));
    // A second cursor on the open table finds it rebuilt already.
    TDataCursor& other = Open("T");
    EXPECT_EQ(other.GetTableRecordCount(), 7);
    ExpectStatusIndexMatchesData(other, "after a second open");
    other.Close(false);
    // Both cursors have to be closed, or the next Open would find the table still open and prove
    // nothing about the files.
    c.Close(false);
    // And so does the next open of the table, from the files.
    TDataCursor& again = Open("T");
    ExpectStatusIndexMatchesData(again, "after reopening");
    EXPECT_EQ(ReadQty(again).size(), 7u);
}

// ---- SortRecords -------------------------------------------------------------------------------------

TEST_F(IndexesTest, SortingATableWithAPrimaryIndexLeavesItsFilesAsTheyWere) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {2}, true)});
    std::string dataFile;
    std::string indexFile;
    {
        TDataCursor& c = OpenExclusive("T");
        for (int i = 0; i < 50; ++i) LoadRecord(c, Row(c, "n" + std::to_string(i), 50 - i));
        dataFile = c.Table()->FileNameWithExt(".DAT");
        indexFile = c.Table()->FileNameWithExt(".IDX");
        c.Close(false);
    }
    // The bytes are taken while the table is closed, so that they are the complete state on disk
    // to compare with after the sort.
    const std::vector<uint8_t> data = ReadFileBytes(dataFile);
    const std::vector<uint8_t> index = ReadFileBytes(indexFile);
    TDataCursor& c = OpenExclusive("T");
    TFieldDescImage qty{};
    c.GetTableFieldDesc(3, qty.data());
    const std::vector<TFieldDescImage> sortFields = {qty};
    // Reversed Qty values and a limit of 3 mean that a sort that did take effect would reorder and
    // cut down the 50 records, so unchanged bytes show that it did nothing.
    c.SortRecords(sortFields, false, true, TSortCallbacks{}, 3);
    c.Close(false);
    EXPECT_EQ(ReadFileBytes(dataFile), data);
    EXPECT_EQ(ReadFileBytes(indexFile), index);
}

TEST_F(IndexesTest, SortedTableKeepsItsRecordCountAndStatusIndexInStepWithTheDataFile) {
    struct Case {
        const char* what;
        int records;
        int deletions;  // every tenth slot from the first, this many of them
        bool distinct;
        int32_t limit;
        std::vector<int32_t> firstQty;  // the first values after the sort, by Qty
        int32_t count;
    };
    // In the first case Qty takes each value from 0 to 99 two hundred times, so DISTINCT leaves
    // one of each and the limit keeps 0 to 24. In the second, slots 1, 11, ... 191 hold the
    // multiples of ten, so both zeros are gone and the result starts 1, 1, 2, 2. A limit of -1
    // means no limit.
    const std::vector<Case> cases = {
        {"DISTINCT with TOP 25 of 20,000", 20000, 0, true, 25, {0, 1, 2, 3}, 25},
        {"after 20 deletions", 200, 20, false, -1, {1, 1, 2, 2}, 180},
    };
    int table = 0;
    for (const Case& k : cases) {
        const std::string name = "S" + std::to_string(++table);
        CreateCheckedTable(*db, name, 0, NameQtyFields(), {IndexDesc("", {}, true)});
        {
            TDataCursor& c = OpenExclusive(name);
            for (int i = 0; i < k.records; ++i) LoadRecord(c, Row(c, "n", (k.records - i) % 100));
            for (int d = 0; d < k.deletions; ++d) DeleteSlot(c, 1 + 10 * d);
            TFieldDescImage qty{};
            c.GetTableFieldDesc(3, qty.data());
            const std::vector<TFieldDescImage> sortFields = {qty};
            c.SortRecords(sortFields, false, k.distinct, TSortCallbacks{}, k.limit);
            // The physical total counts deleted slots as well, so equality with the expected count
            // shows that the sort also removed those from the data file.
            EXPECT_EQ(c.GetPhysicalRecordTotal(), k.count) << k.what;
            ExpectStatusIndexMatchesData(c, k.what);
            const std::vector<int32_t> values = ReadQty(c);
            ASSERT_EQ(values.size(), static_cast<size_t>(k.count)) << k.what;
            EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + 4), k.firstQty) << k.what;
            c.Close(false);
        }
        // Opening again checks that the count and the status index were written to the files and
        // were not just right in memory.
        TDataCursor& c = Open(name);
        EXPECT_EQ(c.GetTableRecordCount(), k.count) << k.what;
        ExpectStatusIndexMatchesData(c, std::string(k.what) + ", reopened");
    }
}

// ---- Fills ---------------------------------------------------------------------------------------------

// A fill keys its records as single appends do (into freed slots first, then past the splits of
// every leaf), shows them all once it ends, and ends early for an append that needs the view.
TEST_F(IndexesTest, FillKeysEveryRecordAndShowsThemAllWhenItEnds) {
    struct Case {
        const char* what;
        std::vector<TIndexDescImage> indexes;
        std::vector<int32_t> freed;  // slots deleted before the fill
    };
    const std::vector<Case> cases = {
        {"insertion order", {IndexDesc("", {}, true)}, {}},
        {"primary and secondary index, two freed slots",
         {IndexDesc("", {2}, true), IndexDesc("ByQty", {3}, false)},
         {3, 7}},
    };
    constexpr int kFilled = 5000;
    int table = 0;
    for (const Case& k : cases) {
        const std::string name = "F" + std::to_string(++table);
        CreateCheckedTable(*db, name, 0, NameQtyFields(), k.indexes);
        TDataCursor& c = OpenExclusive(name);
        // The starting records get Qty -1, below any value of the fill, and names beginning with
        // "a", which do not collide with the fill's names in the unique primary index.
        for (int i = 0; i < 10; ++i) LoadRecord(c, Row(c, "a" + std::to_string(i), -1));
        for (const int32_t slot : k.freed) DeleteSlot(c, slot);
        const int32_t before = c.GetRecordCount();
        c.BeginFill();
        for (int i = 0; i < kFilled; ++i) {
            std::vector<uint8_t> row = Row(c, "n" + std::to_string(i), i);
            c.AppendRecord(row.data(), false);
        }
        c.EndFill();
        EXPECT_EQ(c.GetRecordCount(), before + kFilled) << k.what;
        // Freed slots are used before the file grows. With two of ten slots freed, 5000 appends
        // give 5008 slots and not 5010.
        EXPECT_EQ(c.GetPhysicalRecordTotal(), 10 + kFilled - static_cast<int32_t>(k.freed.size())) << k.what;
        ExpectStatusIndexMatchesData(c, k.what);
        c.SetIndexNumber(kPhysicalOrder);
        std::vector<int32_t> values = ReadQty(c);
        std::sort(values.begin(), values.end());
        ASSERT_EQ(values.size(), static_cast<size_t>(before + kFilled)) << k.what;
        // After sorting, the old records with -1 fill the first `before` places, so the fill's
        // smallest value, 0, must follow directly and its largest must be last.
        EXPECT_EQ(values[static_cast<size_t>(before)], 0) << k.what;
        EXPECT_EQ(values.back(), kFilled - 1) << k.what;

        c.BeginFill();
        std::vector<uint8_t> row = Row(c, "last", kFilled);
        // With true as the second argument the new record has to become the current one, which
        // ends the fill at once. The count and the current record buffer are therefore right
        // before EndFill is called.
        c.AppendRecord(row.data(), true);
        EXPECT_EQ(c.GetRecordCount(), before + kFilled + 1) << k.what;
        EXPECT_EQ(
            QtyOf(c, std::vector<uint8_t>(c.GetCurrentRecordBuffer(), c.GetCurrentRecordBuffer() + c.GetRecordSize())),
            kFilled)
            << k.what;
        // The fill is already over, so this call must change nothing.
        c.EndFill();
        EXPECT_EQ(c.GetRecordCount(), before + kFilled + 1) << k.what;

        // A close ends a fill: opened again, the cursor's view follows each append.
        c.BeginFill();
        c.Close(false);
        c.Open();
        row = Row(c, "after", kFilled + 1);
        c.AppendRecord(row.data(), false);
        EXPECT_EQ(c.GetRecordCount(), before + kFilled + 2) << k.what;
        c.Close(false);
        TDataCursor& reopened = Open(name);
        EXPECT_EQ(reopened.GetTableRecordCount(), before + kFilled + 2) << k.what;
        ExpectStatusIndexMatchesData(reopened, std::string(k.what) + ", reopened");
    }
}

// ---- RemoveKeyViolationRecord --------------------------------------------------------------------------

TEST_F(IndexesTest, KeyViolationRecordLeavesEveryOtherIndexAndFreesItsSlot) {
    CreateCheckedTable(
        *db, "T", 0, NameQtyFields(),
        {IndexDesc("", {2}, true), IndexDesc("ByQty", {3}, false), IndexDesc("ByQtyName", {3, 2}, true)});
    TDataCursor& c = OpenExclusive("T");
    std::vector<uint8_t> stored;
    LoadRecord(c, Row(c, "a", 1));
    // The slot number and the stored image are kept, because the key for index 2 has to be built
    // from the record as it was written.
    const int32_t recordNo = LoadRecord(c, Row(c, "b", 2), &stored);
    LoadRecord(c, Row(c, "c", 3));
    // As when the record's key for index 2 was refused: it never got there.
    c.SelectIndex(2);
    std::vector<uint8_t> key(kKeyBufferSize);
    // BuildKey and DeleteKey work on the selected index, so index 2 must be selected first.
    // Removing its key by hand leaves the record keyed in indexes 0 and 1 alone.
    c.BuildKey(stored.data(), key.data(), stored.data());
    c.DeleteKey(key.data());
    c.SelectIndex(0);

    // The second argument names the index that refused the key, where there is nothing to delete.
    // The record's keys in the others must go, and its slot must be marked deleted.
    c.RemoveKeyViolationRecord(stored.data(), 2);
    EXPECT_EQ(c.IndexNo(), 0);
    EXPECT_EQ(c.GetTableRecordCount(), 2);
    for (const uint8_t slot : {0, 1, 2}) {
        std::vector<int32_t> links;
        for (const Entry& e : Keys(c, slot)) links.push_back(e.Link);
        EXPECT_EQ(links, (std::vector<int32_t>{1, 3})) << "index " << int{slot};
    }
    ExpectStatusIndexMatchesData(c, "after the removal");
    // The slot is now first in the list of free records, so a later append can take it.
    EXPECT_EQ(c.GetFirstFreeRecord(), recordNo);
}

}  // namespace
}  // namespace kavori
