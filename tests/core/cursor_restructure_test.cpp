// Changing a table's definition through a cursor: what the data-lost and progress callbacks are
// told, what a stop leaves behind, backups, record ids and the last auto-increment value, a failed
// or cross-device move of the new files, and the descriptor helpers the run is made of.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "table_test_support.h"
#include "tests/common/file_bytes.h"

namespace kavori {
namespace {

namespace fs = std::filesystem;

using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;
using testing::ReadFileBytes;
using testing::ScratchDir;

// Field numbers count from 1, while the Fields vector counts from 0, so Qty is number 3 but sits
// in Fields[2]. The ID field is number 1 and has no constant here. Tests that write to d.Fields[2]
// or erase begin() + 2 therefore deal with Qty.
constexpr uint16_t kName = 2;
constexpr uint16_t kQty = 3;
constexpr uint16_t kNotes = 4;

// A table definition as RestructureTable and CreateTable take it: all 33 index slots.
struct TDefinition {
    std::vector<TFieldDescImage> Fields;
    // Sized to all slots from the start, so a test can assign a slot by its number without growing
    // the vector. Slots it leaves alone stay value-initialised, and assigning {} to a slot takes
    // an index out again.
    std::vector<TIndexDescImage> Indexes = std::vector<TIndexDescImage>(kIndexSlotCount);
    // Counts the indexes in the slots from 1 on, but neither slot 0 nor the full-text slot:
    // BaseDefinition has ByQty and Words and still sets 1. Whoever fills or empties a secondary
    // slot has to adjust this number too, as the tests adding UQty in slot 2 do by setting 2.
    uint8_t SecondaryCount = 0;
};

// [ID auto-increment, Name string(10), Qty int32, Notes memo], in insertion order, a non-unique
// index ByQty and a full-text index over Name.
TDefinition BaseDefinition() {
    TDefinition d;
    d.Fields = {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(kName, "Name", ftString, 0, 10),
                MakeField(kQty, "Qty", ftInt32), MakeField(kNotes, "Notes", ftBlob, fstMemo)};
    // Slot 0 has neither a name nor key fields and is unique. Named indexes on chosen fields begin
    // at slot 1.
    d.Indexes[0] = IndexDesc("", {}, true);
    d.Indexes[1] = IndexDesc("ByQty", {kQty}, false);
    d.Indexes[kFullTextIndex] = IndexDesc("Words", {kName}, false);
    d.SecondaryCount = 1;
    return d;
}

// One record as Fill stores it. The ID has no member because the field is auto-increment and the
// engine numbers the rows 1, 2, 3 and so on in the order they are appended. An empty Notes leaves
// the BLOB field NULL, which Rows shows as "-".
struct TRow {
    std::string Name;
    int32_t Qty = 0;
    std::optional<std::string> Notes;
};

// One report of the data-lost callback.
struct TLoss {
    TDataLossCause Cause = dlUnknown;
    std::string Info;
    // Equality over both members lets a test compare the entire list of reports with one
    // EXPECT_EQ, order and number included.
    bool operator==(const TLoss&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints each report as cause number
// and name instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const TLoss& loss) {
    return out << "(" << static_cast<int>(loss.Cause) << ", " << loss.Info << ")";
}

// How the callbacks answer: stop (or throw) at the n-th report, stop asking from the n-th on
// (0: never).
struct TAnswers {
    int StopAt = 0;
    int ThrowAt = 0;
    int StopAskingAt = 0;
    // Counts progress reports, while the three numbers above count data-lost reports. The two
    // counters run independently of each other.
    int ProgressThrowAt = 0;
};

class RestructureTest : public testing::DirectoryTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, then the session gets a private folder apart from the
        // table's folder. With two folders a test can tell a forgotten temporary file from a file
        // left beside the table.
        DirectoryTest::SetUp();
        session.SetPrivateDir(privateDir.Path);
    }
    void TearDown() override {
        // Both hooks are globals, and the tests put lambdas in them that capture local variables
        // by reference. A test normally clears its hook itself, but an exception out of
        // Restructure would skip that line, and the next test would then call into a dead stack
        // frame.
        FileRenameFault = nullptr;
        RestructureSwapFault = nullptr;
    }

    // The definition comes by value, so nothing done to the descriptors during creation can reach
    // the caller's copy.
    void Create(const std::string& name, TDefinition d) {
        TDataCursor cursor(db);
        cursor.SetTableName(name);
        cursor.SetInMemory(inMemory);
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, d.Fields, d.SecondaryCount, d.Indexes, true, nullptr,
                           TCharSet{}, TCharSet{}, false);
    }

    // Appends the rows; the records of `deleted` (0-based) are deleted afterwards.
    void Fill(const std::string& name, const std::vector<TRow>& rows, const std::vector<size_t>& deleted = {}) {
        TDataCursor c(db);
        c.SetTableName(name);
        c.SetInMemory(inMemory);
        // Opened exclusively, like every cursor in these helpers that changes a table. The helper
        // closes it again before returning, because the restructure that follows needs the table
        // for itself.
        c.SetExclusive(true);
        c.Open();
        // Keeps the image of each record as LoadRecord hands it back. Deleting by position in
        // `deleted` works from these images once all the rows are in.
        std::vector<std::vector<uint8_t>> stored(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            // A fresh zeroed buffer for each row, so that neither the ID nor the BLOB reference of
            // the row before carries over. A row without Notes relies on this for its NULL.
            std::vector<uint8_t> record(c.GetRecordSize(), 0);
            c.PutField(kName, record.data(), false, false, rows[i].Name.c_str());
            c.PutField(kQty, record.data(), false, false, &rows[i].Qty);
            if (rows[i].Notes) {
                int64_t size = 0;
                // The BLOB is opened for writing in the record buffer, then filled, and only then
                // is the record itself loaded. All of it uses the same buffer, which is how the
                // record comes to refer to its BLOB.
                EXPECT_EQ(c.OpenBlob(kNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
                EXPECT_EQ(c.PutBlob(kNotes, record.data(), 0, rows[i].Notes->data(),
                                    static_cast<int64_t>(rows[i].Notes->size()), false),
                          0);
            }
            LoadRecord(c, record, &stored[i]);
        }
        // Deletion waits until every row has been appended, so the ids do not depend on it: with
        // four rows and deleted = {1}, the records left have the ids 1, 3 and 4.
        for (const size_t i : deleted) testing::DeleteRecord(c, stored[i]);
        c.Close(false);
    }

    // Restructures the table with the callbacks answering as told; the reports and the progress
    // go to `losses` and `progress`.
    void Restructure(const std::string& name, TDefinition& d, const TAnswers& answers = {}, bool noBackup = true,
                     int32_t lastAutoInc = -1) {
        // The parameter hides the member of the same name, and the static callbacks can only read
        // the member. The lists `losses` and `progress` are not emptied here, so a test that
        // restructures more than once and looks at them has to clear them between runs.
        this->answers = answers;
        TDataCursor c(db);
        c.SetTableName(name);
        c.SetInMemory(inMemory);
        // Without exclusive use the run is refused with KAVORI_NEEDEXCLACCESS, as
        // ChecksComeBeforeAnything shows.
        c.SetExclusive(true);
        // Each callback is a pair of context pointer and static function; the function casts the
        // context back to the fixture.
        c.DataLostCallback = {this, &RestructureTest::OnDataLost};
        c.RestructureProgressCallback = {this, &RestructureTest::OnProgress};
        // A last auto-increment value of -1, the helper's default, keeps the table's present one.
        // Any other value given by a test is meant to replace it.
        c.RestructureTable(0, 0, 1, 0, false, "", "", 512, d.Fields, d.SecondaryCount, d.Indexes, true, lastAutoInc,
                           nullptr, TCharSet{}, TCharSet{}, noBackup, false, false);
        // The cursor must be closed after a finished run and after one stopped by a callback. An
        // error thrown by RestructureTable passes this line by and reaches the test, which catches
        // it with ErrorCodeOf.
        EXPECT_FALSE(c.IsOpen());
    }

    static void OnDataLost(void* context, TDataCursor*, TDataLossCause cause, const std::string& info, bool& go,
                           bool& stopAsking) {
        auto* self = static_cast<RestructureTest*>(context);
        // Recorded before any answer is given, so the report that stops the run or throws is part
        // of the list as well. StopAt = 2 therefore leaves exactly two entries.
        self->losses.push_back({cause, info});
        // The count is taken after the push and starts at 1, which is why a 0 in TAnswers never
        // matches.
        const int n = static_cast<int>(self->losses.size());
        // The tests call Restructure without expecting an error here: an exception from a callback
        // has to end the run like a stop, not travel on to the caller.
        if (n == self->answers.ThrowAt) throw std::runtime_error("callback failed");
        if (n == self->answers.StopAt) go = false;
        // Leaves `go` as it came, so the run continues over the remaining records and merely
        // reports no more of these losses.
        if (n == self->answers.StopAskingAt) stopAsking = true;
    }
    static void OnProgress(void* context, TDataCursor*, uint16_t percent) {
        auto* self = static_cast<RestructureTest*>(context);
        // Pushed before the throw below for the same reason as in OnDataLost: the report that
        // fails is counted too.
        self->progress.push_back(percent);
        if (static_cast<int>(self->progress.size()) == self->answers.ProgressThrowAt) {
            throw std::runtime_error("progress failed");
        }
    }

    // Every active record in physical order: each field as text ("-" for NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& name) {
        TDataCursor c(db);
        c.SetTableName(name);
        c.SetInMemory(inMemory);
        c.Open();
        // Physical order keeps the result independent of the indexes. A wrongly rebuilt index can
        // neither hide a record here nor change the sequence that the expected rows are written
        // in.
        c.SetIndexNumber(kPhysicalOrder);
        std::vector<std::vector<std::string>> rows;
        std::vector<uint8_t> record(c.GetRecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            std::vector<std::string> row;
            // Field numbers start at 1 and the descriptor array at 0, hence the f - 1 below.
            for (uint16_t f = 1; f <= c.FieldCount(); ++f) {
                const uint8_t* desc = c.FieldDescs()[f - 1].Desc.data();
                bool isNull = true;
                uint8_t value[256] = {};
                c.GetField(f, record.data(), isNull, value);
                if (isNull) {
                    row.push_back("-");
                } else if (desc[kFieldDescTypeOfs] == ftString) {
                    row.emplace_back(reinterpret_cast<const char*>(value));
                } else if (desc[kFieldDescTypeOfs] == ftBlob) {
                    // A BLOB's content is not in the value buffer; it is fetched through the
                    // record, which has to be the one just read.
                    row.push_back(c.ReadBlobValue(f, record.data()));
                } else {
                    // Whatever is neither string nor BLOB is shown as an int32 taken from the
                    // first four bytes. That fits the integer fields only, so the tests that turn
                    // Qty into ftFloat compare the number of rows or the ID column and leave the
                    // Qty text alone.
                    int32_t n = 0;
                    std::memcpy(&n, value, 4);
                    row.push_back(std::to_string(n));
                }
            }
            // Integer 2 and string "2" give the same text. Tests that change Qty from ftInt32 to
            // ftString can thus expect equal rows before and after, and ask QtyType which
            // definition is in force.
            rows.push_back(row);
        }
        c.Close(false);
        return rows;
    }

    std::vector<std::string> FolderNames(const std::string& folder) const {
        std::vector<std::string> names;
        // The directory is read completely into a vector before anything is returned, so callers
        // may remove files while looping over the result. Sorting is needed because the iterator
        // promises no order.
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<uint8_t> Bytes(const std::string& file) const { return ReadFileBytes(dir.File(file)); }

    // The stored type of table T's Qty field: ftInt32 as made, ftString once restructured.
    uint8_t QtyType() {
        TDataCursor& c = Open("T");
        uint8_t desc[kDataFieldDescSize] = {};
        c.GetFieldDesc(kQty, desc);
        // Drops the cursor that Open handed out, so the table is free for the next exclusive use.
        // The reference `c` is dead from here on; the descriptor was copied into a local array
        // before.
        cursors.clear();
        return desc[kFieldDescTypeOfs];
    }

    // The table's own files and nothing else (its BLOB file only with BLOB fields).
    void ExpectOnlyTableFiles() const {
        // T.BLB is struck from the list first, so the check holds with and without it. A leftover
        // backup, trade note or temporary file remains in the list and makes the comparison fail.
        std::vector<std::string> names = FolderNames(dir.Path);
        std::erase(names, "T.BLB");
        EXPECT_EQ(names, (std::vector<std::string>{"T.DAT", "T.IDX"}));
    }

    // Serves as the session's private folder, where the new files of a copy are made before they
    // move beside the table. After a run, finished or not, the tests expect it to be empty.
    ScratchDir privateDir;
    // The tables of the helpers live in memory.
    bool inMemory = false;
    TAnswers answers;
    // Both lists grow over all runs of a test until the test clears them.
    std::vector<TLoss> losses;
    std::vector<uint16_t> progress;
};

// The second and third row share Qty 2, which is what a unique index over Qty trips on. Only the
// first and third row have Notes, so a conversion of that field gives two reports for four
// records.
const std::vector<TRow> kRows = {{"ann", 1, "alpha"}, {"bob", 2, std::nullopt}, {"cy", 2, "gamma"}, {"dee", 3, {}}};

// ---- What the callbacks are told ---------------------------------------------------------------------

TEST_F(RestructureTest, DataLossTranscripts) {
    struct Case {
        const char* name;
        std::vector<TRow> rows;
        // A plain function pointer is enough because the lambdas capture nothing. Each one edits a
        // fresh BaseDefinition.
        void (*change)(TDefinition&);
        TAnswers answers;
        std::vector<TLoss> losses;
        std::vector<std::vector<std::string>> after;
    };
    const Case cases[] = {
        {"unique index over duplicates: going on removes the record",
         kRows,
         [](TDefinition& d) {
             // The records go in by id: 1 with Qty 1, 2 with Qty 2, then 3 with Qty 2 again. The
             // third is the violation, so one report names UQty and the ids 1, 2 and 4 remain.
             d.Indexes[2] = IndexDesc("UQty", {kQty}, true);
             d.SecondaryCount = 2;
         },
         {},
         {{dlKeyViolation, "UQty"}},
         {{"1", "ann", "1", "alpha"}, {"2", "bob", "2", "-"}, {"4", "dee", "3", "-"}}},
        {"two indexes rebuilt at once: the removal leaves both to the rebuild",
         kRows,
         [](TDefinition& d) {
             // The fourth argument makes ByQty descending, so it has to be rebuilt together with
             // the new UQty. The violation must still be told once, and the record with id 3
             // removed once, although two indexes are under construction.
             d.Indexes[1] = IndexDesc("ByQty", {kQty}, false, true);
             d.Indexes[2] = IndexDesc("UQty", {kQty}, true);
             d.SecondaryCount = 2;
         },
         {},
         {{dlKeyViolation, "UQty"}},
         {{"1", "ann", "1", "alpha"}, {"2", "bob", "2", "-"}, {"4", "dee", "3", "-"}}},
        {"string to integer: 0 for what does not parse",
         {{"12", 1, {}}, {"ab", 2, {}}, {"7", 3, {}}, {"z", 4, {}}},
         [](TDefinition& d) { d.Fields[1] = MakeField(kName, "Name", ftInt32); d.Indexes[kFullTextIndex] = {}; },
         {},
         {{dlFieldConversion, "Name"}, {dlFieldConversion, "Name"}},
         {{"1", "12", "1", "-"}, {"2", "0", "2", "-"}, {"3", "7", "3", "-"}, {"4", "0", "4", "-"}}},
        {"a string cut to a shorter field",
         {{"abcdefghij", 1, {}}, {"abc", 2, {}}},
         [](TDefinition& d) { d.Fields[1] = MakeField(kName, "Name", ftString, 0, 4); },
         {},
         {{dlFieldConversion, "Name"}},
         {{"1", "abcd", "1", "-"}, {"2", "abc", "2", "-"}}},
        {"BLOB to string: one report per BLOB that is not NULL",
         kRows,
         [](TDefinition& d) { d.Fields[3] = MakeField(kNotes, "Notes", ftString, 0, 10); },
         {},
         {{dlFieldConversion, "Notes"}, {dlFieldConversion, "Notes"}},
         {{"1", "ann", "1", "-"}, {"2", "bob", "2", "-"}, {"3", "cy", "2", "-"}, {"4", "dee", "3", "-"}}},
        {"dropped field: reported per record until asked no more",
         kRows,
         [](TDefinition& d) {
             // Dropping Qty takes the key field away from ByQty, so that index has to leave the
             // definition in the same step and the secondary count falls to 0. Name keeps its
             // place before the gap, so the full-text index needs no change.
             d.Fields.erase(d.Fields.begin() + 2);
             d.Indexes[1] = {};
             d.SecondaryCount = 0;
         },
         {.StopAskingAt = 2},
         {{dlFieldDeletion, "Qty"}, {dlFieldDeletion, "Qty"}},
         {{"1", "ann", "alpha"}, {"2", "bob", "-"}, {"3", "cy", "gamma"}, {"4", "dee", "-"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The lists belong to the fixture and would otherwise still contain the reports of the
        // case before.
        losses.clear();
        progress.clear();
        Create("T", BaseDefinition());
        Fill("T", k.rows);
        // The change is applied to a new base definition, not to the one the table was made from,
        // so the cases do not build on each other.
        TDefinition d = BaseDefinition();
        k.change(d);
        Restructure("T", d, k.answers);
        EXPECT_EQ(losses, k.losses);
        EXPECT_EQ(Rows("T"), k.after);
        // An assertion that ends the test, because back() on an empty vector below would be
        // undefined.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        ExpectOnlyTableFiles();
        EXPECT_TRUE(FolderNames(privateDir.Path).empty());
        // Deleting the table lets the next case create T again. The cursor is not opened for this,
        // only named and set exclusive.
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.DeleteTable();
    }
}

// Renaming a field or changing a description touches no record and no index page.
TEST_F(RestructureTest, NamesAndDescriptionsChangeInPlace) {
    Create("T", BaseDefinition());
    Fill("T", kRows);
    // Offset of the first record: the file header is followed by one descriptor for each of the
    // four fields. New names and descriptions land in that leading part, so the comparison below
    // starts behind it.
    const size_t dataStart = kDataHeaderSize + 4 * kDataFieldDescSize;
    const std::vector<uint8_t> dataBefore = Bytes("T.DAT");
    const std::vector<uint8_t> indexBefore = Bytes("T.IDX");
    TDefinition d = BaseDefinition();
    d.Fields[1] = MakeField(kName, "Title", ftString, 0, 10);
    const std::string text = "counted";
    // Texts in a descriptor are stored as one length byte followed by the characters, with no
    // terminator needed. SlotText reads the same form back further down.
    d.Fields[2][fdDescription] = static_cast<uint8_t>(text.size());
    std::memcpy(&d.Fields[2][fdDescription + 1], text.data(), text.size());
    SetIndexDescName(d.Indexes[1].data(), "QtyOrder");
    // Backups are asked for here, yet the folder must hold only the three table files afterwards:
    // a change in place makes no backup.
    Restructure("T", d, {}, false);

    EXPECT_TRUE(losses.empty());
    // No progress report at all, unlike the runs that copy records or rebuild an index.
    EXPECT_TRUE(progress.empty());
    for (const TIndexDescImage& index : d.Indexes) EXPECT_EQ(index[kIdxDescWorkFlagOfs], 0);
    const std::vector<uint8_t> dataAfter = Bytes("T.DAT");
    const std::vector<uint8_t> indexAfter = Bytes("T.IDX");
    // Comparing everything from the first record to the end of the file also catches a file that
    // grew or shrank, since vectors of different length are unequal.
    EXPECT_EQ(std::vector<uint8_t>(dataAfter.begin() + dataStart, dataAfter.end()),
              std::vector<uint8_t>(dataBefore.begin() + dataStart, dataBefore.end()));
    // The new index name is kept in the header of the index file, so only what follows the header
    // has to be unchanged.
    EXPECT_EQ(std::vector<uint8_t>(indexAfter.begin() + kIndexHeaderSize, indexAfter.end()),
              std::vector<uint8_t>(indexBefore.begin() + kIndexHeaderSize, indexBefore.end()));
    EXPECT_EQ(FolderNames(dir.Path), (std::vector<std::string>{"T.BLB", "T.DAT", "T.IDX"}));

    // The new names are read back through a cursor opened after the run, so they must have been
    // stored with the table and not just in the descriptors passed in.
    TDataCursor& c = Open("T");
    uint8_t desc[kDataFieldDescSize] = {};
    c.GetFieldDesc(kName, desc);
    EXPECT_EQ(cursordesc::FieldName(desc), "Title");
    c.GetFieldDesc(kQty, desc);
    EXPECT_EQ(cursordesc::SlotText(desc + fdDescription, kMaxFieldTextLength), text);
    EXPECT_TRUE(c.FindIndexByName("QtyOrder"));
    EXPECT_FALSE(c.FindIndexByName("ByQty"));
}

// ---- Stopping ------------------------------------------------------------------------------------------

// A stop (or a callback that throws) leaves the table's files exactly as they were, with no
// temporary or backup file anywhere. One record cached per table, so that whatever a run changed
// before the stop would have reached the files.
TEST_F(RestructureTest, AStopLeavesTheTableAsItWas) {
    session.RecordCacheCount = 1;
    struct Case {
        const char* name;
        void (*change)(TDefinition&);
        TAnswers answers;
        // Number of data-lost reports expected. It is 0 where the progress callback is the one
        // that throws, because those changes lose no data.
        size_t reports;
    };
    const Case cases[] = {
        {"copy, stopped at the first report",
         [](TDefinition& d) { d.Fields.erase(d.Fields.begin() + 2); d.Indexes[1] = {}; d.SecondaryCount = 0; },
         {.StopAt = 1},
         1},
        {"copy, the data-lost routine throws",
         [](TDefinition& d) { d.Fields.erase(d.Fields.begin() + 2); d.Indexes[1] = {}; d.SecondaryCount = 0; },
         {.ThrowAt = 1},
         1},
        {"copy, the progress routine throws",
         [](TDefinition& d) { d.Fields[2] = MakeField(kQty, "Qty", ftString, 0, 5); d.Indexes[1] = {}; d.SecondaryCount = 0; },
         {.ProgressThrowAt = 1},
         0},
        {"index rebuild, stopped at the second report",
         [](TDefinition& d) { d.Indexes[2] = IndexDesc("UQty", {kQty}, true); d.SecondaryCount = 2; },
         {.StopAt = 2},
         2},
        {"index rebuild with the words, the progress routine throws",
         [](TDefinition& d) { d.Indexes[kFullTextIndex] = IndexDesc("Words", {kName}, false, false, true); },
         {.ProgressThrowAt = 1},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        losses.clear();
        progress.clear();
        Create("T", BaseDefinition());
        // Three records share Qty 2. With a unique index over it, the second record gives the
        // first report and is let go, and the third gives the second report, where the run stops.
        // The record already given up by then must be back, so all four are expected below.
        Fill("T", {{"ann", 2, "alpha"}, {"bob", 2, {}}, {"cy", 2, "gamma"}, {"dee", 3, "delta"}});
        const std::vector<uint8_t> data = Bytes("T.DAT");
        const std::vector<uint8_t> index = Bytes("T.IDX");
        const std::vector<uint8_t> blobs = Bytes("T.BLB");
        TDefinition d = BaseDefinition();
        k.change(d);
        // The last argument asks for backups. Even so, the folder must show none after the stop,
        // because the backup has either been put back or removed.
        Restructure("T", d, k.answers, false);
        EXPECT_EQ(losses.size(), k.reports);
        // Compared inside EXPECT_TRUE so that a failure does not print whole files byte by byte.
        EXPECT_TRUE(Bytes("T.DAT") == data);
        EXPECT_TRUE(Bytes("T.IDX") == index);
        EXPECT_TRUE(Bytes("T.BLB") == blobs);
        EXPECT_EQ(FolderNames(dir.Path), (std::vector<std::string>{"T.BLB", "T.DAT", "T.IDX"}));
        EXPECT_TRUE(FolderNames(privateDir.Path).empty());
        // Equal bytes are not the only demand: the table must also open again and give all four
        // records, so no lock or open cursor of the stopped run may be left.
        EXPECT_EQ(Rows("T").size(), 4u);
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.DeleteTable();
    }
}

// ---- Backups, ids and the last auto-increment value ------------------------------------------------------

TEST_F(RestructureTest, BackupsRemainOnlyWhenAskedFor) {
    struct Case {
        const char* name;
        // True for a change that rewrites the records and so replaces all the files, false for one
        // that touches the indexes only.
        bool copy;
        bool noBackup;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"copy with backup", true, false, {"T.BBK", "T.BLB", "T.DAT", "T.DBK", "T.IBK", "T.IDX"}},
        {"copy without backup", true, true, {"T.BLB", "T.DAT", "T.IDX"}},
        {"index rebuild with backup", false, false, {"T.BLB", "T.DAT", "T.IBK", "T.IDX"}},
        {"index rebuild without backup", false, true, {"T.BLB", "T.DAT", "T.IDX"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Create("T", BaseDefinition());
        Fill("T", kRows);
        const std::vector<uint8_t> data = Bytes("T.DAT");
        const std::vector<uint8_t> index = Bytes("T.IDX");
        const std::vector<uint8_t> blobs = Bytes("T.BLB");
        TDefinition d = BaseDefinition();
        if (k.copy) {
            // Another field type means other record contents, so a new data, index and BLOB file
            // are made, and each old one has its own backup name: .DBK, .IBK and .BBK.
            d.Fields[2] = MakeField(kQty, "Qty", ftFloat);
        } else {
            // Turning the index around leaves the records as they are. Only the index file is
            // rewritten, and only .IBK appears.
            d.Indexes[1] = IndexDesc("ByQty", {kQty}, false, true);
        }
        Restructure("T", d, {}, k.noBackup);
        EXPECT_EQ(FolderNames(dir.Path), k.files);
        if (!k.noBackup) {
            // A backup is the old file byte for byte, not a newly written equivalent.
            EXPECT_TRUE(Bytes("T.IBK") == index);
            if (k.copy) {
                EXPECT_TRUE(Bytes("T.DBK") == data);
                EXPECT_TRUE(Bytes("T.BBK") == blobs);
            }
        }
        EXPECT_EQ(Rows("T").size(), kRows.size());
        // Everything in the folder is removed by name, backups included, since a backup left here
        // would show up in the file list of the next case.
        for (const std::string& f : FolderNames(dir.Path)) fs::remove(dir.File(f));
    }
}

TEST_F(RestructureTest, ACopyKeepsRecordIdsAndSetsTheLastAutoIncValue) {
    for (const int32_t given : {-1, 50}) {
        SCOPED_TRACE(given);
        Create("T", BaseDefinition());
        // Deletes the second row, id 2, which leaves a gap. A copy that numbered its records anew
        // would give 1, 2, 3 in place of 1, 3, 4.
        Fill("T", kRows, {1});
        // Read before the run, as the value to compare with when -1 is given. The cursor is
        // dropped right after, because the restructure needs exclusive use.
        const int32_t old = Open("T").GetLastAutoIncValue();
        cursors.clear();
        TDefinition d = BaseDefinition();
        d.Fields[2] = MakeField(kQty, "Qty", ftFloat);
        Restructure("T", d, {}, true, given);
        const auto rows = Rows("T");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0][0], "1");
        EXPECT_EQ(rows[1][0], "3");
        EXPECT_EQ(rows[2][0], "4");
        // With -1 the copy carries on the old value, and with 50 it takes 50 although the highest
        // id in the table is 4.
        EXPECT_EQ(Open("T").GetLastAutoIncValue(), given == -1 ? old : given);
        cursors.clear();
        for (const std::string& f : FolderNames(dir.Path)) fs::remove(dir.File(f));
    }
}

TEST_F(RestructureTest, ATableOfDeletedRecordsBecomesEmptyAndProgressEndsAt100) {
    Create("T", BaseDefinition());
    // All four rows are deleted, so the copy has no active record to go through and its progress
    // cannot come from counting copied records alone.
    Fill("T", kRows, {0, 1, 2, 3});
    TDefinition d = BaseDefinition();
    d.Fields[2] = MakeField(kQty, "Qty", ftFloat);
    Restructure("T", d);
    EXPECT_TRUE(Rows("T").empty());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // 100 is reported exactly once, and the check above shows that it is the last report.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
    // The places of deleted records are not taken over into the copy either, so the new table has
    // no physical records at all.
    EXPECT_EQ(Open("T").GetPhysicalRecordTotal(), 0);
}

// ---- Moving the new files ----------------------------------------------------------------------------

// A rename that fails while the tables trade places, and a move across file systems, both leave
// a table that opens with all its records.
TEST_F(RestructureTest, AFailedOrCrossDeviceMoveLeavesAWholeTable) {
    struct stat scratch {};
    struct stat shm {};
    // A rename works only within one file system. If /dev/shm does not exist, or the scratch
    // folder is on it already, the two device numbers give no second system and the last case is
    // skipped.
    const bool secondSystem = stat(dir.Path.c_str(), &scratch) == 0 && stat("/dev/shm", &shm) == 0 &&
                              scratch.st_dev != shm.st_dev;
    // Which renames fail: the move of the new files beside the table, their rename into its
    // place, or every one (with the fault given).
    enum TFaultAt { kBeside, kIntoPlace, kEvery };
    struct Case {
        const char* name;
        TFaultAt at;
        int fault;
        // Here no fault is injected; the private folder really is on another device, and the
        // operating system itself refuses the rename.
        bool realSecondSystem;
    };
    const Case cases[] = {
        {"the move beside the table fails", kBeside, EIO, false},
        {"the new table's rename into place fails", kIntoPlace, EIO, false},
        {"every rename answers EXDEV", kEvery, EXDEV, false},
        {"the private folder is on another file system", kEvery, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.realSecondSystem && !secondSystem) continue;
        // Lives until the end of the loop pass. The session's private folder is set back on the
        // last line of the pass, before this folder is destroyed.
        std::optional<ScratchDir> shmDir;
        if (k.realSecondSystem) {
            shmDir.emplace("/dev/shm/");
            session.SetPrivateDir(shmDir->Path);
        }
        Create("T", BaseDefinition());
        Fill("T", kRows);
        const std::string table = dir.File("T.DAT");
        // Read after a possible switch to /dev/shm, so the prefix test in the hook compares with
        // the folder in use for this case.
        const std::string temporary = session.GetPrivateDir();
        int faults = 0;
        FileRenameFault = [&](const std::string& from, const std::string& to) {
            // For the two single faults, `faults == 0` lets only the first matching rename fail.
            // The renames that put the old table back afterwards must get through, and one of them
            // has T.DAT as its target as well.
            const bool hit = k.at == kEvery || (k.at == kIntoPlace && to == table && faults == 0) ||
                             (k.at == kBeside && from.starts_with(temporary) && faults == 0);
            // Returning 0 lets the real rename go ahead; any other value is taken as its error
            // code.
            if (!hit || k.fault == 0) return 0;
            ++faults;
            return k.fault;
        };
        // The cases with kEvery must succeed: a rename refused because of two file systems is to
        // be met by moving the files in another way, while EIO ends the run with an error.
        const bool fails = k.at != kEvery;
        TDefinition d = BaseDefinition();
        d.Fields[2] = MakeField(kQty, "Qty", ftString, 0, 6);
        d.Indexes[1] = {};
        d.SecondaryCount = 0;
        const uint16_t code = ErrorCodeOf([&] { Restructure("T", d); });
        FileRenameFault = nullptr;
        EXPECT_EQ(code != 0, fails);
        // Makes sure that the hook was really hit in the cases with a fault. Otherwise a changed
        // order of renames could let the test pass without any failure having happened.
        EXPECT_EQ(faults > 0, k.fault != 0);
        EXPECT_EQ(Rows("T"), (std::vector<std::vector<std::string>>{{"1", "ann", "1", "alpha"},
                                                                    {"2", "bob", "2", "-"},
                                                                    {"3", "cy", "2", "gamma"},
                                                                    {"4", "dee", "3", "-"}}));
        // The old definition after the failure, the new one after a move.
        EXPECT_EQ(QtyType(), fails ? ftInt32 : ftString);
        // Holds for failure and success alike: neither half-moved files nor old ones set aside may
        // remain.
        ExpectOnlyTableFiles();
        EXPECT_TRUE(FolderNames(session.GetPrivateDir()).empty());
        for (const std::string& f : FolderNames(dir.Path)) fs::remove(dir.File(f));
        session.SetPrivateDir(privateDir.Path);
    }
}

// Another user at every rename of the files while the tables trade places: the table is held
// until the new files are beside it, so that user's append is refused instead of going into the
// table being replaced, and the new table's data file comes last, so that user never opens a data
// file without its index file (an open that would make an empty index file in its place).
TEST_F(RestructureTest, AnotherUserNeverWritesToOrOpensAHalfMovedTable) {
    Create("T", BaseDefinition());
    Fill("T", kRows);
    // A second session on the same folder acts as the other user, with a directory object and
    // locks of its own.
    TDataSession otherSession;
    TDataDirectory* theirs = otherSession.OpenDirectory("theirs", dir.Path);
    // The attempts run inside the hook, on the thread of the restructure itself. Waiting for a
    // lock could not help, since the restructure goes on only when the hook returns.
    otherSession.LockRetryCount = 0;
    std::vector<std::string> answers;
    FileRenameFault = [&](const std::string& from, const std::string& to) {
        TDataCursor c(theirs);
        c.SetTableName("T");
        // Opening and appending are tried as one step, and the first of them that is refused gives
        // the code.
        const uint16_t code = ErrorCodeOf([&] {
            c.Open();
            std::vector<uint8_t> record(c.GetRecordSize(), 0);
            c.PutField(kName, record.data(), false, false, "eve");
            c.AppendRecord(record.data(), false);
        });
        // If only the append was refused, the cursor is still open and has to be closed, or this
        // user would be in the way of the very rename that follows.
        if (c.IsOpen()) c.Close(false);
        // Builds a text such as ".DAT>T.DAT 0", from the old extension, the new name and the error
        // code. The check below looks at the code at the end, and the rest tells in a failure
        // which rename it was.
        answers.push_back(fs::path(from).extension().string() + ">" + fs::path(to).filename().string() + " " +
                          std::to_string(code));
        return 0;
    };
    TDefinition d = BaseDefinition();
    d.Fields[2] = MakeField(kQty, "Qty", ftString, 0, 6);
    Restructure("T", d);
    FileRenameFault = nullptr;
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        // Refused while the table is held or its data file is elsewhere; never appended.
        EXPECT_TRUE(answer.ends_with(" " + std::to_string(KAVORI_OSEACCES)) ||
                    answer.ends_with(" " + std::to_string(KAVORI_OSENOENT)));
    }
    // Without a lower bound the loop above would also pass if the hook had hardly been called.
    EXPECT_GE(answers.size(), 6u);
    EXPECT_EQ(Rows("T").size(), kRows.size());
    ExpectOnlyTableFiles();
}

// Another user who opens the table in the moment the restructure lets go of it, before the tables
// trade places: its append is refused (it waits for the table byte), never written to the table
// about to be replaced. Closed again, the restructure goes on; kept open, the renames fail and the
// old table stays whole.
TEST_F(RestructureTest, AnAppendWhileTheTablesTradePlacesIsRefused) {
    for (const bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed again");
        Create("T", BaseDefinition());
        Fill("T", kRows);
        TDataSession otherSession;
        TDataDirectory* theirs = otherSession.OpenDirectory("theirs", dir.Path);
        TDataCursor other(theirs);
        other.SetTableName("T");
        // Starts at a value other than 0, so that a hook that never ran cannot be mistaken for an
        // append that succeeded.
        uint16_t appended = 1;
        RestructureSwapFault = [&] {
            other.Open();
            // Has the same purpose as a retry count of 0: the restructure stands still while this
            // hook runs, so waiting for its lock would be in vain.
            testing::TryLocksWithoutWaiting(*other.Table());
            std::vector<uint8_t> record(other.GetRecordSize(), 0);
            other.PutField(kName, record.data(), false, false, "eve");
            appended = ErrorCodeOf([&] { other.AppendRecord(record.data(), false); });
            if (!keepOpen) other.Close(false);
        };
        TDefinition d = BaseDefinition();
        d.Fields[2] = MakeField(kQty, "Qty", ftString, 0, 6);
        const uint16_t code = ErrorCodeOf([&] { Restructure("T", d); });
        RestructureSwapFault = nullptr;
        // The cursor kept open has done its part once the run has ended. It must be closed before
        // the table is read, checked and its files removed.
        if (other.IsOpen()) other.Close(false);
        EXPECT_EQ(appended, KAVORI_LOCKTIMEOUT);
        // Closing in time lets the run finish with 0. An open cursor makes the renames fail with
        // KAVORI_OSEACCES, and the Qty type below then shows the old definition still in force.
        EXPECT_EQ(code, keepOpen ? KAVORI_OSEACCES : 0);
        EXPECT_EQ(Rows("T").size(), kRows.size());
        EXPECT_EQ(QtyType(), keepOpen ? ftInt32 : ftString);
        ExpectOnlyTableFiles();
        for (const std::string& f : FolderNames(dir.Path)) fs::remove(dir.File(f));
    }
}

// A process stopped at any moment while the tables trade places. A copy of the folder taken before
// each rename there is what the stop would leave (a stopped process holds no lock): the next open
// of that folder finds the table whole under its name, with the new definition once the old table
// began to move aside, and the trade's note and tables aside gone.
TEST_F(RestructureTest, AStoppedTradeIsFinishedByTheNextOpen) {
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "the old table becomes the backup" : "the old table goes");
        Create("T", BaseDefinition());
        Fill("T", kRows);
        const std::string temporary = session.GetPrivateDir();
        // The rename about to happen, and a full copy of the table's folder from just before it.
        // The folder is held by pointer so that it stays in existence until its stop is replayed.
        struct TSnapshot {
            std::string Rename;
            std::unique_ptr<ScratchDir> Folder;
        };
        std::vector<TSnapshot> snapshots;
        FileRenameFault = [&](const std::string& from, const std::string& to) {
            // The copy moving beside the table from the private folder is no part of the trade.
            if (from.starts_with(temporary)) return 0;
            auto folder = std::make_unique<ScratchDir>();
            // The copy is taken before the hook returns, so the rename named in the snapshot has
            // not happened in it yet.
            for (const std::string& f : FolderNames(dir.Path)) fs::copy_file(dir.File(f), folder->File(f));
            snapshots.push_back(
                {fs::path(from).filename().string() + ">" + fs::path(to).filename().string(), std::move(folder)});
            return 0;
        };
        TDefinition d = BaseDefinition();
        d.Fields[2] = MakeField(kQty, "Qty", ftString, 0, 6);
        // Restructure takes noBackup, hence the negation.
        Restructure("T", d, {}, !backup);
        FileRenameFault = nullptr;
        // Taken from the completed run. It serves for the snapshots with the old definition too,
        // because a string Qty and an integer Qty read the same in Rows.
        const std::vector<std::vector<std::string>> expected = Rows("T");
        ASSERT_EQ(expected.size(), kRows.size());
        // A trade with backup takes more renames than one without, so more moments to stop at are
        // demanded: at least 9 against 6.
        ASSERT_GE(snapshots.size(), backup ? 9u : 6u);
        for (const TSnapshot& snapshot : snapshots) {
            SCOPED_TRACE("stopped before " + snapshot.Rename);
            // The table's folder is emptied and filled with the files of the snapshot. The same
            // session then meets the folder just as a stopped process would have left it.
            for (const std::string& f : FolderNames(dir.Path)) fs::remove(dir.File(f));
            const std::vector<std::string> left = FolderNames(snapshot.Folder->Path);
            for (const std::string& f : left) fs::copy_file(snapshot.Folder->File(f), dir.File(f));
            // T.DAT missing means that the old data file had already moved aside and the new one
            // had not arrived. These are the stops the next open has to finish.
            const bool traded = !snapshot.Folder->Has("T.DAT");
            // Opening the table inside Rows is what finishes the trade, so the folder may only be
            // listed after this line.
            EXPECT_EQ(Rows("T"), expected);
            const std::vector<std::string> names = FolderNames(dir.Path);
            if (!traded) {
                // Nothing had moved yet (the old table stays), or the new table was in place.
                EXPECT_EQ(names.size(), left.size());
                continue;
            }
            EXPECT_EQ(QtyType(), ftString);
            std::vector<std::string> whole = {"T.BLB", "T.DAT", "T.IDX"};
            // With backups the old files must end up under their backup names even though the
            // process that began the trade did not get that far.
            if (backup) whole = {"T.BBK", "T.BLB", "T.DAT", "T.DBK", "T.IBK", "T.IDX"};
            EXPECT_EQ(names, whole);
        }
        for (const std::string& f : FolderNames(dir.Path)) fs::remove(dir.File(f));
    }
}

// A note of a trade that cannot be trusted is never acted on: the missing table stays missing.
TEST_F(RestructureTest, ADamagedTradeNoteIsNotFollowed) {
    // A whole table beside the missing T. A note that was followed would find a real A.DAT to
    // move, and the damage would show in the row count below.
    Create("A", BaseDefinition());
    Fill("A", kRows);
    // In order: nothing at all, a single line, the same file named twice, a path leading out of
    // the folder, 2 where the others have 0, a line too many, and 5000 characters without a line
    // break.
    const std::string notes[] = {"",
                                 "A.DAT\n",
                                 "A.DAT\nA.DAT\n0\n",
                                 "../A.DAT\nB.DAT\n0\n",
                                 "A.DAT\nB.DAT\n2\n",
                                 "A.DAT\nB.DAT\n0\nmore\n",
                                 std::string(5000, 'x')};
    for (const std::string& text : notes) {
        // Shortened so that the longest note does not fill the trace.
        SCOPED_TRACE(text.substr(0, 40));
        {
            // Written in a block of its own, so that the stream is closed and the note is on disk
            // before the table is looked for. Truncation replaces the note of the pass before.
            std::ofstream out(dir.File("T.TRD"), std::ios::binary | std::ios::trunc);
            out << text;
        }
        // Asking whether the table exists and opening it are two separate ways to come upon the
        // note, and neither may act on it or remove it.
        EXPECT_FALSE(db->TableExists("T", false));
        EXPECT_EQ(ErrorCodeOf([&] { Open("T"); }), KAVORI_OSENOENT);
        cursors.clear();
        EXPECT_TRUE(fs::exists(dir.File("T.TRD")));
        EXPECT_EQ(Rows("A").size(), kRows.size());
    }
    // A note held by its writer (a trade under way) is left to it.
    THeldNote held;
    // Unlike the notes above, this one is written by the directory object itself and stays held in
    // `held`. Looking for T must leave both the note and A.DAT alone until the holder removes it.
    ASSERT_EQ(db->WriteTradeNote(held, "T", "A.DAT", "B.DAT", false), 0);
    EXPECT_FALSE(db->TableExists("T", false));
    EXPECT_TRUE(fs::exists(dir.File("A.DAT")));
    held.Remove();
    EXPECT_FALSE(fs::exists(dir.File("T.TRD")));
}

// A failure outside the handling of single records (a damaged tree whose pages are to be freed)
// brings the backed-up index file back and leaves no .IBK.
TEST_F(RestructureTest, AFailedIndexRebuildRestoresTheIndexFile) {
    Create("T", BaseDefinition());
    Fill("T", kRows);
    int32_t root = 0;
    {
        TDataCursor& c = Open("T");
        // The page number is copied out before the cursor is dropped, which ends the life of the
        // reference `c` and frees the file for the patch.
        root = c.Table()->IndexFile().GetRootPageNo(1);
        cursors.clear();
    }
    ASSERT_GT(root, 0);
    // Pages are numbered from the start of the file, so the root page begins at page number times
    // page size. The number is widened to 64 bits before the multiplication. Zeros over the full
    // page destroy the root of ByQty.
    testing::PatchFileBytes(dir.File("T.IDX"), int64_t{root} * kIndexPageSize, std::vector<uint8_t>(kIndexPageSize, 0));
    // Read after the damage was done: bringing the file back means the damaged file, not the one
    // from before the patch.
    const std::vector<uint8_t> index = Bytes("T.IDX");
    const std::vector<uint8_t> data = Bytes("T.DAT");
    TDefinition d = BaseDefinition();
    // Descending order forces ByQty to be rebuilt. Its old tree has to be given up for that, and
    // this is where the zeroed page is met.
    d.Indexes[1] = IndexDesc("ByQty", {kQty}, false, true);
    EXPECT_EQ(ErrorCodeOf([&] { Restructure("T", d, {}, false); }), KAVORI_INDEXCORRUPT);
    EXPECT_TRUE(Bytes("T.IDX") == index);
    EXPECT_TRUE(Bytes("T.DAT") == data);
    // The backup was asked for, but after a failure it has gone back to being T.IDX.
    ExpectOnlyTableFiles();
}

// An in-memory table is copied in memory: nothing reaches the folders, and the copy takes the
// old table's place with every record.
TEST_F(RestructureTest, AnInMemoryTableIsCopiedInMemory) {
    // Must be set before the first helper is called, because Create, Fill, Restructure and Rows
    // all pass it on to their cursors.
    inMemory = true;
    Create("T", BaseDefinition());
    Fill("T", kRows, {1});
    TDefinition d = BaseDefinition();
    d.Fields[2] = MakeField(kQty, "Qty", ftString, 0, 6);
    // ByQty becomes unique, although two rows were filled in with Qty 2. One of them, id 2, is
    // deleted, so the copy sees 1, 2 and 3 and no loss may be reported.
    d.Indexes[1] = IndexDesc("ByQty", {kQty}, true);
    Restructure("T", d, {}, false);
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(Rows("T"), (std::vector<std::vector<std::string>>{
                             {"1", "ann", "1", "alpha"}, {"3", "cy", "2", "gamma"}, {"4", "dee", "3", "-"}}));
    // Backups were asked for as well, yet neither they nor temporary files may turn up on disk.
    EXPECT_TRUE(FolderNames(dir.Path).empty());
    EXPECT_TRUE(FolderNames(privateDir.Path).empty());
    TDataCursor c(db);
    c.SetTableName("T");
    c.SetInMemory(true);
    c.Open();
    uint8_t desc[kDataFieldDescSize] = {};
    c.GetFieldDesc(kQty, desc);
    EXPECT_EQ(desc[kFieldDescTypeOfs], ftString);
    // Closed first and then set exclusive, which is the state the deletion is called in.
    c.Close(false);
    c.SetExclusive(true);
    c.DeleteTable();
}

// ---- The full-text index of a copy ---------------------------------------------------------------------

// The words of a copied record go in under the field's new position.
TEST_F(RestructureTest, ACopyIndexesWordsUnderTheRenumberedField) {
    Create("T", BaseDefinition());
    Fill("T", {{"red fox", 1, {}}, {"blue", 2, {}}});
    TDefinition d = BaseDefinition();
    d.Fields.erase(d.Fields.begin());  // the ID goes: Name becomes field 1
    // The index still names field 2, the number Name had in the old table and still has in its
    // descriptor. The run has to translate it to the new position, 1.
    d.Indexes[kFullTextIndex] = IndexDesc("Words", {kName}, false);
    Restructure("T", d);

    TDataCursor& c = Open("T");
    uint8_t desc[kDataFieldDescSize] = {};
    c.GetFieldDesc(1, desc);
    EXPECT_EQ(cursordesc::FieldName(desc), "Name");
    EXPECT_EQ(cursordesc::FieldNumber(desc), 1);
    uint8_t keyFields[32] = {};
    c.GetIndexKeyFields(1, keyFields);
    // Key fields are stored as 16-bit little-endian numbers, of which the first is read here. Qty
    // was field 3 and moved up to 2, so the secondary index was renumbered along with the
    // full-text index.
    EXPECT_EQ(LoadLE<uint16_t>(keyFields), 2);  // Qty
    c.GetIndexKeyFields(kFullTextIndex, keyFields);
    EXPECT_EQ(LoadLE<uint16_t>(keyFields), 1);
    // The full-text index is made the current one before keys are built and looked up.
    c.SelectIndex(kFullTextIndex);
    uint8_t key[kKeyBufferSize] = {};
    struct Word {
        const char* text;
        int32_t id;
    };
    for (const Word& w : {Word{"red", 1}, Word{"fox", 1}, Word{"blue", 2}}) {
        SCOPED_TRACE(w.text);
        // The key consists of the field's new number, the word and the record id. "red" and "fox"
        // both come from record 1 and "blue" from record 2: the record ids survive although the ID
        // field itself is gone.
        c.BuildTextIndexKey(1, w.text, w.id, key);
        EXPECT_TRUE(c.FindIndexKey(key));
    }
}

// ---- Helpers -------------------------------------------------------------------------------------------

TEST(RestructureHelpers, FieldDefChangedComparesStorageAndChecksOnly) {
    // Takes the descriptor by value and returns the changed copy, so the calls can be nested and
    // `base` stays as it is. The text goes in as a length byte followed by its characters.
    auto withText = [](TFieldDescImage d, size_t slot, const std::string& text) {
        d[slot] = static_cast<uint8_t>(text.size());
        std::memcpy(&d[slot + 1], text.data(), text.size());
        return d;
    };
    const TFieldDescImage base = withText(MakeField(2, "Name", ftString, 0, 10), fdDefaultValue, "abc");
    struct Case {
        const char* name;
        TFieldDescImage changed;
        bool expected;
    };
    // These two properties have no parameter in the calls used here, so their bytes are set
    // directly in copies of the base.
    TFieldDescImage required = base;
    required[fdRequired] = 1;
    TFieldDescImage upper = base;
    upper[fdCharCase] = 2;
    const Case cases[] = {
        {"same", base, false},
        {"renamed", withText(MakeField(2, "Title", ftString, 0, 10), fdDefaultValue, "abc"), false},
        {"described", withText(base, fdDescription, "words"), false},
        {"default in another case", withText(base, fdDefaultValue, "ABC"), false},
        {"number", withText(MakeField(3, "Name", ftString, 0, 10), fdDefaultValue, "abc"), true},
        {"type", withText(MakeField(2, "Name", ftInt32), fdDefaultValue, "abc"), true},
        {"size", withText(MakeField(2, "Name", ftString, 0, 11), fdDefaultValue, "abc"), true},
        {"required", required, true},
        {"character case", upper, true},
        {"default", withText(base, fdDefaultValue, "abd"), true},
        {"minimum", withText(base, fdMinValue, "a"), true},
        {"maximum", withText(base, fdMaxValue, "z"), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(TDataCursor::FieldDefChanged(k.changed.data(), base.data()), k.expected);
    }
    // The two descriptors differ only in the last argument, 2 against 4. That alone must count as
    // a change for a BCD field, though type and size are equal.
    const TFieldDescImage bcd2 = MakeField(5, "Amount", ftBCD, 0, 0, 2);
    const TFieldDescImage bcd4 = MakeField(5, "Amount", ftBCD, 0, 0, 4);
    EXPECT_TRUE(TDataCursor::FieldDefChanged(bcd4.data(), bcd2.data()));
}

TEST_F(RestructureTest, IndexDefChangedFollowsFlagsAndKeyFields) {
    Create("T", BaseDefinition());
    TDataCursor& c = Open("T");
    TIndexDescImage stored{};
    // The comparison starts from the descriptor as the table really stores it, not from the one it
    // was created with.
    c.GetIndexDesc(1, stored.data());
    struct Case {
        const char* name;
        void (*change)(TDefinition&);
        bool expected;
    };
    const Case cases[] = {
        {"same", [](TDefinition&) {}, false},
        {"renamed index", [](TDefinition& d) { SetIndexDescName(d.Indexes[1].data(), "Other"); }, false},
        {"renamed key field", [](TDefinition& d) { d.Fields[2] = MakeField(kQty, "Amount", ftInt32); }, false},
        {"descending", [](TDefinition& d) { d.Indexes[1] = IndexDesc("ByQty", {kQty}, false, true); }, true},
        {"unique", [](TDefinition& d) { d.Indexes[1] = IndexDesc("ByQty", {kQty}, true); }, true},
        {"another key field", [](TDefinition& d) { d.Indexes[1] = IndexDesc("ByQty", {kName}, false); }, true},
        {"key field of another type", [](TDefinition& d) { d.Fields[2] = MakeField(kQty, "Qty", ftFloat); }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TDefinition d = BaseDefinition();
        k.change(d);
        TDataCursor check(db);
        // Each new definition passes this check first, and IndexDefChanged then works on the
        // descriptors as the check leaves them. The cursor used for it has no table name.
        check.CheckTableDefinition(0, 0, false, "", 512, d.Fields, d.SecondaryCount, d.Indexes, true);
        // The new fields are handed over too, because the index descriptor alone cannot show that
        // a key field now has another type.
        EXPECT_EQ(c.IndexDefChanged(stored.data(), d.Indexes[1].data(), d.Fields), k.expected);
    }
    TDefinition d = BaseDefinition();
    // Without Qty the key field of the stored index is no longer among the fields. That is
    // answered with an error and not with true or false.
    d.Fields.erase(d.Fields.begin() + 2);
    EXPECT_EQ(ErrorCodeOf([&] { c.IndexDefChanged(stored.data(), stored.data(), d.Fields); }), KAVORI_OUTOFRANGE);
}

TEST_F(RestructureTest, TheIndexFileReturnsFromItsBackup) {
    Create("T", BaseDefinition());
    Fill("T", kRows);
    const std::vector<uint8_t> before = Bytes("T.IDX");
    TDataCursor& c = Open("T");
    // An ordinary cursor may not make the backup. It is dropped afterwards so that the exclusive
    // one can open the table.
    EXPECT_EQ(ErrorCodeOf([&] { c.BackupIndexFile(); }), KAVORI_NEEDEXCLACCESS);
    cursors.clear();
    TDataCursor x(db);
    x.SetTableName("T");
    x.SetExclusive(true);
    x.Open();
    x.BackupIndexFile();
    EXPECT_TRUE(Bytes("T.IBK") == before);
    x.DeleteIndex("ByQty", true);
    // Brings the deletion of the index into the file. While it was only in buffers, the next check
    // could not show that the file differs from its backup.
    x.FlushBuffers(true, false, false, true, false);
    EXPECT_FALSE(Bytes("T.IDX") == before);
    x.RestoreIndexFile(false, true);
    // The index is found again on the cursor that is still open, so the restore has to renew what
    // the cursor knows about the indexes and not just the file.
    EXPECT_TRUE(x.FindIndexByName("ByQty"));
    x.Close(false);
    // Checked after closing, so that nothing held in buffers from before the restore may have been
    // written over the returned file. The backup is used up by then.
    EXPECT_TRUE(Bytes("T.IDX") == before);
    EXPECT_FALSE(dir.Has("T.IBK"));
}

TEST_F(RestructureTest, ChecksComeBeforeAnything) {
    Create("T", BaseDefinition());
    Fill("T", kRows);
    const std::vector<uint8_t> data = Bytes("T.DAT");
    struct Case {
        const char* name;
        bool exclusive;
        bool readOnly;
        bool open;
        bool badField;
        uint16_t code;
    };
    const Case cases[] = {
        {"not exclusive", false, false, false, false, KAVORI_NEEDEXCLACCESS},
        {"read-only", true, true, false, false, KAVORI_OSEACCES},
        {"open", true, false, true, false, KAVORI_TABLEOPEN},
        {"a field without a type", true, false, false, true, KAVORI_INVALIDFLDTYPE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(k.exclusive);
        c.SetReadOnly(k.readOnly);
        if (k.open) c.Open();
        TDefinition d = BaseDefinition();
        // Sets the type byte of Qty to 0, which no longer describes a field that can be stored.
        if (k.badField) d.Fields[2][kFieldDescTypeOfs] = 0;
        // Calls RestructureTable directly, because the fixture's Restructure would set the cursor
        // exclusive itself and so hide the first case.
        EXPECT_EQ(ErrorCodeOf([&] {
                      c.RestructureTable(0, 0, 1, 0, false, "", "", 512, d.Fields, d.SecondaryCount, d.Indexes, true,
                                         -1, nullptr, TCharSet{}, TCharSet{}, true, false, false);
                  }),
                  k.code);
        // A refused run leaves the cursor as it found it: open if the case had opened it, closed
        // otherwise.
        EXPECT_EQ(c.IsOpen(), k.open);
    }
    // One comparison after all cases is enough, since a change made by any of them would still be
    // in the file.
    EXPECT_TRUE(Bytes("T.DAT") == data);
}

}  // namespace
}  // namespace kavori
