/*
 * Builds small tables on disk, or in one test in memory, sorts them through the data file sorter
 * and checks the rows, the header numbers and the files left behind. The record cache size picks
 * the path: with a cache of 100000 every slot stays cached and the sort runs in memory, with a
 * cache of 4 it goes through run files. Most tests run the same rows down both paths and expect
 * one result. Rows are appended, settled, sorted, and then read back in slot order from a cleared
 * cache. GROUP BY behaviour is seen through a fake callback owner that logs each call and can
 * reject a group or throw.
 */
#include "engine/storage/data_file_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

namespace kavori {
namespace {

// Record layout of the test table [ID auto-increment, Name string(10), Qty int32].
constexpr size_t kNameOfs = 9;
// Name takes 12 bytes from offset 9: a flag byte, ten characters and a terminator, so Qty's flag
// is at 21 and its value at 22 to 25.
constexpr size_t kQtyOfs = 21;
constexpr int32_t kRecordSize = 26;

// Builds a descriptor image by hand. The name is stored with its length in front and copied
// without a bound check, so it must fit the image's name area.
TFieldDescImage Field(uint16_t number, const char* name, uint8_t type, uint8_t subType, uint8_t size,
                      uint16_t offset) {
    TFieldDescImage d{};
    std::memcpy(&d[fdNumber], &number, 2);
    d[fdName] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&d[fdName + 1], name, std::strlen(name));
    d[kFieldDescTypeOfs] = type;
    d[kFieldDescSubTypeOfs] = subType;
    d[kFieldDescSizeOfs] = size;
    // Called once type, subtype and size are in the image, so that the data size can be worked out
    // from them.
    SetFieldDataSize(d.data());
    std::memcpy(&d[kFieldDescOffsetOfs], &offset, 2);
    return d;
}

// The offsets must agree with the constants above. ID has no flag byte of its own: its four bytes
// at 5 to 8 end right where Name's flag begins at 9.
std::vector<TFieldDescImage> TableFields() {
    return {Field(1, "ID", ftInt32, fstAutoInc, 0, 5), Field(2, "Name", ftString, 0, 10, 9),
            Field(3, "Qty", ftInt32, 0, 0, 21)};
}

// An empty Qty stands for null. Equality takes in Id too, so comparing two row lists also compares
// the record ids. Append ignores Id; Rows fills it.
struct Row {
    std::string Name;
    std::optional<int32_t> Qty;
    int32_t Id = 0;
    bool operator==(const Row&) const = default;
};

// A result table in a data file of its own.
struct Table {
    // Declared before File, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the owner outlives the file.
    testing::FakeTable Owner;
    TDataFile File{&Owner};

    Table(const std::string& path, int32_t cacheCount, bool encrypted) {
        Owner.Session.RecordCacheCount = cacheCount;
        // Large enough (16777216) that 100000 records of 26 bytes stay below it, which leaves the
        // record count as the limit that decides.
        Owner.Session.RecordCacheSize = 1 << 24;
        File.FileName = path;
        File.InitHeader(0, 0, 0, 0, encrypted, encrypted ? "secret" : "", "", 0, TableFields());
        File.WriteFieldDescs();
        File.WriteHeader(false);
    }

    // Writes the raw record bytes. Name is flagged as present even when it is empty, and anything
    // past ten characters is cut off. The record is marked modified before it is released, while
    // the caller still holds it.
    void Append(const Row& row) {
        TRecord* r = nullptr;
        ASSERT_TRUE(File.AllocRecord(nullptr, r));
        r->Initialize(true);
        uint8_t* b = r->GetBuffer();
        b[kNameOfs] = 1;
        std::memcpy(b + kNameOfs + 1, row.Name.data(), std::min<size_t>(row.Name.size(), 10));
        // Without a value the flag keeps what Initialize left there, and Rows reads a zero flag as
        // null.
        if (row.Qty) {
            b[kQtyOfs] = 1;
            std::memcpy(b + kQtyOfs + 1, &*row.Qty, 4);
        }
        r->MarkModified();
        File.ReleaseRecord(r);
    }

    void Delete(int32_t recordNo) {
        TRecord* r = nullptr;
        ASSERT_TRUE(File.GetRecord(nullptr, recordNo, false, false, true, r));
        File.FreeRecord(r);
        File.ReleaseRecord(r);
    }

    // Settles the cache as the table would before a sort: small caches no longer hold every slot.
    void Settle() {
        // Written first, so that the records trimming drops from the cache are already in the
        // file.
        File.WriteRecords();
        File.TrimCache();
    }

    // Flushes and empties the cache first, so the rows come from the file and not from records the
    // sort left in memory. It walks the slots from 1 and expects none of them deleted, so it suits
    // a table only after its deleted slots are gone.
    std::vector<Row> Rows() {
        File.WriteRecords();
        File.ClearCache();
        std::vector<Row> rows;
        for (int32_t n = 1; n <= File.GetPhysicalRecordCount(); ++n) {
            TRecord* r = nullptr;
            EXPECT_TRUE(File.GetRecord(nullptr, n, false, false, true, r));
            const uint8_t* b = r->GetBuffer();
            Row row;
            // Reads up to the terminator; a full ten-character name ends at byte 20, just before
            // Qty's flag.
            row.Name = std::string(reinterpret_cast<const char*>(b + kNameOfs + 1));
            if (b[kQtyOfs]) {
                int32_t q;
                std::memcpy(&q, b + kQtyOfs + 1, 4);
                row.Qty = q;
            }
            row.Id = r->GetRecordId();
            EXPECT_FALSE(r->GetDeletedFlag());
            // Bytes 1 to 4 hold the record's own number. A sort moves records to other slots, so
            // this catches one written with the number of its old slot.
            int32_t own;
            std::memcpy(&own, b + 1, 4);
            EXPECT_EQ(own, n);
            File.ReleaseRecord(r);
            rows.push_back(row);
        }
        return rows;
    }
};

// Sort field copies: field position and descending flag.
std::vector<TFieldDescImage> SortFields(TDataFile& file, std::vector<std::pair<uint16_t, bool>> fields) {
    // Positions count from 1, so Qty is 3. Each descriptor is copied out of the file, which keeps
    // the file's offsets, and only the descending byte is changed in the copy.
    std::vector<TFieldDescImage> copies;
    for (auto [position, descending] : fields) {
        TFieldDescImage d{};
        EXPECT_TRUE(file.GetFieldDesc(position, d.data()));
        d[kFieldDescDescendingOfs] = descending ? 1 : 0;
        copies.push_back(d);
    }
    return copies;
}

class SortTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = Scratch.Path;
        // A directory apart from the tables, so that RunFilesLeft counts nothing but what a sort
        // put there. The slash is needed because paths are built by plain concatenation.
        Private = Dir + "private/";
        std::filesystem::create_directory(Private);
    }

    // Leaves the table settled and ready to sort. The file name comes from the given name alone,
    // so tables that live in one test need different names.
    std::unique_ptr<Table> MakeTable(const std::string& name, const std::vector<Row>& rows, bool external,
                                     bool encrypted = false) {
        auto table = std::make_unique<Table>(Dir + name + ".DAT", external ? 4 : 100000, encrypted);
        for (const Row& row : rows) table->Append(row);
        table->Settle();
        // Guards the premise of the tests: if a cache of 4 still held every slot, the external
        // case would silently test the in-memory path. An external table therefore needs either no
        // rows or more than the cache can keep. With no rows, 0 equals 0 and it counts as fully
        // cached.
        const bool allCached =
            static_cast<int32_t>(table->File.CachedRecordCount()) == table->File.GetPhysicalRecordCount();
        EXPECT_EQ(allCached, !external || rows.empty());
        return table;
    }

    size_t RunFilesLeft() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Private)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    testing::ScratchDir Scratch;
    std::string Dir;
    std::string Private;
};

// The engine's sequence is fixed by the C++ standard and the values are taken by remainder, not
// through a library distribution, so a seed gives the same rows everywhere. The ten names fold to
// seven when case is ignored, which makes many ties.
std::vector<Row> RandomRows(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    const char* names[] = {"alpha", "Alpha", "BETA", "beta", "Gamma", "delta", "", "zeta", "Zeta", "eta"};
    std::vector<Row> rows;
    for (size_t i = 0; i < count; ++i) {
        Row row;
        row.Name = names[random() % 10];
        // About one row in nine keeps a null Qty; the others range from -20 to 20, since the
        // remainder runs from 0 to 40.
        if (random() % 9 != 0) row.Qty = static_cast<int32_t>(random() % 41) - 20;
        rows.push_back(row);
    }
    return rows;
}

// The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
// which a plain char can hold.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(SortTest, ExternalSortGivesTheInMemoryOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, bool>> fields;
        bool caseInsensitive;
        // Whether row a may stand before row b.
        bool (*ordered)(const Row& a, const Row& b);
    };
    // The comparisons accept equal neighbours, so they check the order but not how ties fall. An
    // empty optional compares below every number, so nulls come first ascending and last
    // descending.
    const std::vector<Case> cases = {
        {"qty ascending", {{3, false}}, false, [](const Row& a, const Row& b) { return a.Qty <= b.Qty; }},
        {"qty descending", {{3, true}}, false, [](const Row& a, const Row& b) { return b.Qty <= a.Qty; }},
        {"name case-insensitive", {{2, false}}, true,
         [](const Row& a, const Row& b) { return Upper(a.Name) <= Upper(b.Name); }},
        {"name descending, qty", {{2, true}, {3, false}}, false,
         [](const Row& a, const Row& b) { return a.Name != b.Name ? a.Name > b.Name : a.Qty <= b.Qty; }},
    };
    const std::vector<Row> rows = RandomRows(300, 7);
    for (bool encrypted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (encrypted ? " encrypted" : ""));
            auto memory = MakeTable("memory", rows, false, encrypted);
            auto external = MakeTable("external", rows, true, encrypted);
            const TSortResult inMemory =
                TDataFileSorter(memory->File, Private)
                    .SortToTemp(SortFields(memory->File, c.fields), c.caseInsensitive, false, TSortCallbacks{}, -1);
            const TSortResult merged =
                TDataFileSorter(external->File, Private)
                    .SortToTemp(SortFields(external->File, c.fields), c.caseInsensitive, false, TSortCallbacks{}, -1);
            EXPECT_FALSE(inMemory.External);
            EXPECT_TRUE(merged.External);
            // Runs of four records would make 75 out of 300 rows; asking for more than 50 shows
            // that the merge really joins many short runs.
            EXPECT_GT(merged.RunCount, 50);
            EXPECT_EQ(RunFilesLeft(), 0u);

            const std::vector<Row> a = memory->Rows();
            const std::vector<Row> b = external->Rows();
            // Ids are compared as well, and rows with equal keys must fall in the same order on
            // both paths.
            EXPECT_EQ(a, b);
            ASSERT_EQ(a.size(), rows.size());
            for (size_t i = 1; i < a.size(); ++i) {
                EXPECT_TRUE(c.ordered(a[i - 1], a[i])) << i;
                // Ids are given anew by output position: the first record gets 1, the second 2 and
                // so on.
                EXPECT_EQ(a[i].Id, static_cast<int32_t>(i + 1));
            }
            // Nothing lost: the same rows, in another order.
            auto withoutIds = [](std::vector<Row> v) {
                // The input rows have Id 0 and the sorted ones new ids, so ids are cleared before
                // comparing. Sorting by Name and Qty then gives one fixed order, since rows that
                // tie on both are identical.
                for (Row& r : v) r.Id = 0;
                std::sort(v.begin(), v.end(),
                          [](const Row& x, const Row& y) { return std::tie(x.Name, x.Qty) < std::tie(y.Name, y.Qty); });
                return v;
            };
            EXPECT_EQ(withoutIds(a), withoutIds(rows));
            // Both tables are destroyed before their files are removed, because the next case
            // creates files under the same names.
            memory.reset();
            external.reset();
            std::filesystem::remove(Dir + "memory.DAT");
            std::filesystem::remove(Dir + "external.DAT");
        }
    }
}

// Half the rows have Qty 0 and half have 1, so the key alone leaves twenty-way ties. The expected
// names are n0, n2 up to n38, then n1, n3 up to n39.
TEST_F(SortTest, EqualSortFieldsKeepRecordIdOrder) {
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({"n" + std::to_string(i), i % 2});
    for (bool external : {false, true}) {
        auto table = MakeTable(external ? "e" : "m", rows, external);
        // Through the data file's own entry point.
        const TSortResult result =
            table->File.SortToTemp(SortFields(table->File, {{3, false}}), false, false, {}, -1, Private);
        EXPECT_EQ(result.External, external);
        const std::vector<Row> sorted = table->Rows();
        // Qty 0 rows first, each group in the order the rows were added.
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(sorted[static_cast<size_t>(i)].Name, "n" + std::to_string(2 * i)) << external;
            EXPECT_EQ(sorted[static_cast<size_t>(20 + i)].Name, "n" + std::to_string(2 * i + 1)) << external;
        }
    }
}

TEST_F(SortTest, DescendingIntegerSortLeavesTheFileAsLong) {
    std::vector<Row> rows;
    // Multiplying by 7 modulo 10 reaches each digit once, here as 0, 7, 4, 1, 8, 5, 2, 9, 6, 3, so
    // no two keys are equal.
    for (int i = 0; i < 10; ++i) rows.push_back({"r", (i * 7) % 10});
    auto table = MakeTable("t", rows, false);
    const auto length = std::filesystem::file_size(Dir + "t.DAT");
    // Cleared because building the table already wrote to the file; after this only the sort can
    // set it.
    table->Owner.Written = false;
    const TSortResult result =
        TDataFileSorter(table->File, Private).SortToTemp(SortFields(table->File, {{3, true}}), false, false, {}, -1);
    EXPECT_EQ(result.OutputCount, 10);
    // The records were rewritten in place: the table knows it wrote to its file.
    EXPECT_TRUE(table->Owner.Written);
    EXPECT_EQ(std::filesystem::file_size(Dir + "t.DAT"), length);
    const std::vector<Row> sorted = table->Rows();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)].Qty, 9 - i);
}

// Qty runs from 10 down to 1, so the three records kept are the last three added. The keys are all
// different, so the distinct runs must give the same result as the plain ones.
TEST_F(SortTest, TopThreeTruncatesTheFile) {
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({"r", 10 - i});
    for (bool external : {false, true}) {
        for (bool distinct : {false, true}) {
            SCOPED_TRACE(std::string(external ? "external" : "memory") + (distinct ? " distinct" : ""));
            const std::string name = std::string(external ? "e" : "m") + (distinct ? "d" : "");
            auto table = MakeTable(name, rows, external);
            const TSortResult result = TDataFileSorter(table->File, Private)
                                           .SortToTemp(SortFields(table->File, {{3, false}}), false, distinct, {}, 3);
            EXPECT_EQ(result.OutputCount, 3);
            EXPECT_EQ(table->File.GetNextRecordNo(), 4);
            // The first free record equals the next record number, which means no freed slot waits
            // to be used again, although seven records were cut off.
            EXPECT_EQ(table->File.GetFirstFreeRecord(), 4);
            EXPECT_TRUE(table->File.HeaderModified());
            // Three records of 26 bytes follow the data start, so the file must have shrunk by the
            // other seven and not merely have had its header changed.
            EXPECT_EQ(std::filesystem::file_size(Dir + name + ".DAT"),
                      static_cast<uintmax_t>(table->File.GetDataStart() + 3 * kRecordSize));
            const std::vector<Row> sorted = table->Rows();
            ASSERT_EQ(sorted.size(), 3u);
            EXPECT_EQ(sorted[0].Qty, 1);
            EXPECT_EQ(sorted[2].Qty, 3);
            // What the header says survives a write and a new open.
            table->File.WriteHeader(false);
            table->File.Close();
            table->File.Open();
            table->File.CheckHeader();
            EXPECT_EQ(table->File.GetNextRecordNo(), 4);
        }
    }
}

// A limit of 0 really means no records, unlike -1, which the other tests pass for no limit. The
// next record number falls back to 1, as in an empty table.
TEST_F(SortTest, LimitZeroLeavesNoRecord) {
    auto table = MakeTable("t", RandomRows(20, 1), false);
    EXPECT_EQ(TDataFileSorter(table->File, Private)
                  .SortToTemp(SortFields(table->File, {{3, false}}), false, false, {}, 0)
                  .OutputCount,
              0);
    EXPECT_EQ(table->File.GetNextRecordNo(), 1);
}

TEST_F(SortTest, DistinctRemovesRepeatedKeys) {
    const std::vector<Row> rows = RandomRows(200, 3);
    for (bool external : {false, true}) {
        auto table = MakeTable(external ? "e" : "m", rows, external);
        TDataFileSorter(table->File, Private).SortToTemp(SortFields(table->File, {{2, false}}), true, true, {}, -1);
        std::vector<std::string> names;
        // Folded to upper case, since the test leaves open which spelling of a repeated name is
        // the one kept.
        for (const Row& r : table->Rows()) names.push_back(Upper(r.Name));
        const std::vector<std::string> expected = {"", "ALPHA", "BETA", "DELTA", "ETA", "GAMMA", "ZETA"};
        EXPECT_EQ(names, expected) << external;
        EXPECT_EQ(table->File.GetPhysicalRecordCount(), 7);
    }
}

TEST_F(SortTest, DeletedSlotsTakeNoPart) {
    std::vector<Row> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({"r", 30 - i});
    for (bool external : {false, true}) {
        const std::string name = external ? "e" : "m";
        // Built directly and not through MakeTable, because the deletions have to come before the
        // table is settled.
        auto table = std::make_unique<Table>(Dir + name + ".DAT", external ? 4 : 100000, false);
        for (const Row& row : rows) table->Append(row);
        // Record n holds Qty 31 - n, so these four deletions take out 28, 21, 20 and 1 and leave
        // 26 rows. They cover two adjacent slots and the last one.
        for (int32_t n : {3, 10, 11, 30}) table->Delete(n);
        table->Settle();
        const TSortResult result =
            TDataFileSorter(table->File, Private).SortToTemp(SortFields(table->File, {{3, false}}), false, false, {}, -1);
        EXPECT_EQ(result.External, external);
        EXPECT_EQ(result.OutputCount, 26);
        EXPECT_EQ(table->File.GetPhysicalRecordCount(), 26);
        // The free chain is empty: the next record is appended.
        EXPECT_EQ(table->File.GetFirstFreeRecord(), 27);
        const std::vector<Row> sorted = table->Rows();
        std::vector<int32_t> qty;
        for (const Row& r : sorted) qty.push_back(*r.Qty);
        std::vector<int32_t> expected;
        for (int q = 1; q <= 30; ++q)
            if (q != 28 && q != 21 && q != 20 && q != 1) expected.push_back(q);
        EXPECT_EQ(qty, expected) << external;
    }
}

// Logs the GROUP BY callbacks and sums Qty into the group record.
class FakeQuery : public TSortCallbackOwner {
public:
    // Shortens a record to its name and Qty, such as a1. The null flag is not looked at, so for a
    // null Qty the value bytes are shown as they stand.
    static std::string Tag(const uint8_t* record) {
        int32_t q;
        std::memcpy(&q, record + kQtyOfs + 1, 4);
        return std::string(reinterpret_cast<const char*>(record + kNameOfs + 1)) + std::to_string(q);
    }

    // The call is logged before anything is added, so the log shows the values as they came in. On
    // a later record of a group, a is that record and b holds the running sum; on a start call
    // nothing is added.
    bool AccumulateAggregates(bool start, uint8_t* a, uint8_t* b) override {
        Log.push_back(std::string("aggregate(") + (start ? "1," : "0,") + Tag(a) + "," + Tag(b) + ")");
        // Log also counts the groupEnd and filter entries, so the throw comes at the first
        // aggregate call that brings the log past ThrowAt entries, not after that many aggregates.
        // A negative value turns it off.
        if (ThrowAt >= 0 && static_cast<int>(Log.size()) > ThrowAt) throw std::runtime_error("aggregate failed");
        if (!start) {
            int32_t qa;
            int32_t qb;
            std::memcpy(&qa, a + kQtyOfs + 1, 4);
            std::memcpy(&qb, b + kQtyOfs + 1, 4);
            qb += qa;
            std::memcpy(b + kQtyOfs + 1, &qb, 4);
        }
        return true;
    }
    bool FinishAverages(bool flag, uint8_t* a, uint8_t* b) override {
        Log.push_back(std::string("groupEnd(") + (flag ? "1," : "0,") + Tag(a) + "," + Tag(b) + ")");
        return true;
    }
    // Returning false drops the group. The name is compared exactly, so rejecting beta keeps BETA.
    bool HavingFilter(bool flag, uint8_t* a, uint8_t* b) override {
        Log.push_back(std::string("filter(") + (flag ? "1," : "0,") + Tag(a) + "," + Tag(b) + ")");
        return Rejected.empty() || std::string(reinterpret_cast<const char*>(a + kNameOfs + 1)) != Rejected;
    }

    // The result holds a pointer to this object, which must outlive the sort. The member pointers
    // name the base class, but calls through them are virtual, so an override in a derived query
    // is the one that runs.
    TSortCallbacks Callbacks(bool withFilter = true) {
        return {this, true, &TSortCallbackOwner::AccumulateAggregates, true, &TSortCallbackOwner::FinishAverages,
                withFilter, &TSortCallbackOwner::HavingFilter};
    }

    std::vector<std::string> Log;
    std::string Rejected;
    int ThrowAt = -1;
};

TEST_F(SortTest, GroupByCallsTheCallbacksInOrder) {
    const std::vector<Row> rows = {{"c", 1}, {"a", 1}, {"b", 5}, {"c", 2}, {"a", 2}, {"c", 3}};
    for (bool external : {false, true}) {
        SCOPED_TRACE(external ? "external" : "memory");
        auto table = MakeTable(external ? "e" : "m", rows, external);
        FakeQuery query;
        const TSortResult result = TDataFileSorter(table->File, Private)
                                       .SortToTemp(SortFields(table->File, {{2, false}}), false, false,
                                                   query.Callbacks(), -1);
        // On a start call the first argument is the finished group's record and the second the new
        // group's first record; for the very first group both are the same. A group is thus closed
        // only after the next one has started. For c the sum goes 1 + 2 = 3, then 3 + 3 = 6, and
        // the last group is closed when the input ends.
        const std::vector<std::string> expected = {
            "aggregate(1,a1,a1)",  "aggregate(0,a2,a1)", "aggregate(1,a3,b5)", "groupEnd(0,a3,a3)",
            "filter(0,a3,a3)",     "aggregate(1,b5,c1)", "groupEnd(0,b5,b5)",  "filter(0,b5,b5)",
            "aggregate(0,c2,c1)",  "aggregate(0,c3,c3)", "groupEnd(0,c6,c6)",  "filter(0,c6,c6)",
        };
        EXPECT_EQ(query.Log, expected);
        EXPECT_EQ(result.OutputCount, 3);
        const std::vector<Row> groups = table->Rows();
        EXPECT_EQ(groups, (std::vector<Row>{{"a", 3, 1}, {"b", 5, 2}, {"c", 6, 3}}));
    }
}

// Rejects the first, a middle and the last group in turn, since the last one is closed at the end
// of input and not by the start of another.
TEST_F(SortTest, RejectedGroupsLeaveTheOutput) {
    const std::vector<Row> rows = {{"c", 1}, {"a", 1}, {"b", 5}, {"c", 2}, {"a", 2}, {"c", 3}};
    for (const char* rejected : {"a", "b", "c"}) {
        for (bool external : {false, true}) {
            SCOPED_TRACE(std::string(rejected) + (external ? " external" : " memory"));
            auto table = MakeTable(std::string(rejected) + (external ? "e" : "m"), rows, external);
            FakeQuery query;
            query.Rejected = rejected;
            const TSortResult result = TDataFileSorter(table->File, Private)
                                           .SortToTemp(SortFields(table->File, {{2, false}}), false, false,
                                                       query.Callbacks(), -1);
            EXPECT_EQ(result.OutputCount, 2);
            std::vector<Row> expected = {{"a", 3, 1}, {"b", 5, 2}, {"c", 6, 3}};
            // The letter gives the index of the group to take out. The two that remain are
            // numbered 1 and 2, so a rejected group leaves no gap in the ids.
            expected.erase(expected.begin() + (rejected[0] - 'a'));
            expected[0].Id = 1;
            expected[1].Id = 2;
            EXPECT_EQ(table->Rows(), expected);
            EXPECT_EQ(table->File.GetNextRecordNo(), 3);
        }
    }
}

// Group b is rejected and must not use up the limit of 2, so the output is a with 1 and c with 1 +
// 2 + 4 = 7. Stopping as soon as c began would give too small a sum.
TEST_F(SortTest, TopCountsCompleteAcceptedGroups) {
    const std::vector<Row> rows = {{"a", 1}, {"b", 1}, {"b", 2}, {"c", 1}, {"c", 2}, {"c", 4}, {"d", 9}};
    for (bool external : {false, true}) {
        SCOPED_TRACE(external ? "external" : "memory");
        auto table = MakeTable(external ? "e" : "m", rows, external);
        FakeQuery query;
        query.Rejected = "b";
        const TSortResult result = TDataFileSorter(table->File, Private)
                                       .SortToTemp(SortFields(table->File, {{2, false}}), false, false,
                                                   query.Callbacks(), 2);
        EXPECT_EQ(result.OutputCount, 2);
        // The last group kept holds every one of its records; d was never finished.
        EXPECT_EQ(table->Rows(), (std::vector<Row>{{"a", 1, 1}, {"c", 7, 2}}));
        // Exactly one entry: c is closed once, with its full sum, although the sort stops there
        // because of the limit.
        EXPECT_EQ(std::count(query.Log.begin(), query.Log.end(), "groupEnd(0,c7,c7)"), 1);
        EXPECT_EQ(table->File.GetNextRecordNo(), 3);
    }
}

TEST_F(SortTest, RunFilesAreRemovedWhenACallbackFails) {
    auto table = MakeTable("t", RandomRows(100, 5), true);
    FakeQuery query;
    query.ThrowAt = 30;
    // A named sorter is still alive when the checks below run, so the run files and the file's
    // sort state must be gone by the time the exception leaves SortToTemp, not only once the
    // sorter is destroyed.
    TDataFileSorter sorter(table->File, Private);
    EXPECT_THROW(sorter.SortToTemp(SortFields(table->File, {{3, false}}), false, false, query.Callbacks(), -1),
                 std::runtime_error);
    EXPECT_EQ(RunFilesLeft(), 0u);
    EXPECT_EQ(table->File.SortFieldCount, 0);
    EXPECT_TRUE(table->File.SortFieldDescs.empty());
}

// Distinct and a limit are both set, so an empty input also passes through the code that compares
// with a previous key and counts the output.
TEST_F(SortTest, EmptyTable) {
    for (bool external : {false, true}) {
        auto table = MakeTable(external ? "e" : "m", {}, external);
        const TSortResult result =
            TDataFileSorter(table->File, Private).SortToTemp(SortFields(table->File, {{3, false}}), false, true, {}, 5);
        EXPECT_EQ(result.OutputCount, 0);
        EXPECT_EQ(table->File.GetNextRecordNo(), 1);
    }
}

TEST_F(SortTest, InMemoryTableSortsThroughMemoryRunFiles) {
    testing::FakeTable owner;
    owner.Session.RecordCacheCount = 4;
    TDataFile file(&owner);
    file.InMemory = true;
    file.FileName = Dir + "mem.DAT";
    file.InitHeader(0, 0, 0, 0, false, "", "", 0, TableFields());
    file.WriteFieldDescs();
    file.WriteHeader(false);
    for (int i = 0; i < 25; ++i) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.AllocRecord(nullptr, r));
        r->Initialize(true);
        r->GetBuffer()[kQtyOfs] = 1;
        const int32_t q = 25 - i;
        std::memcpy(r->GetBuffer() + kQtyOfs + 1, &q, 4);
        r->MarkModified();
        file.ReleaseRecord(r);
    }
    file.WriteRecords();
    // Trimming to four records leaves most of the 25 uncached, which is what sends this table down
    // the external path.
    file.TrimCache();
    const TSortResult result =
        TDataFileSorter(file, Private).SortToTemp(SortFields(file, {{3, false}}), false, false, {}, -1);
    EXPECT_TRUE(result.External);
    EXPECT_EQ(RunFilesLeft(), 0u);  // nothing reached the disk
    // Makes the loop read the sorted records back from the memory file. Qty was filled as 25 down
    // to 1, so after the sort record n holds n.
    file.ClearCache();
    for (int32_t n = 1; n <= 25; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        int32_t q;
        std::memcpy(&q, r->GetBuffer() + kQtyOfs + 1, 4);
        EXPECT_EQ(q, n);
        file.ReleaseRecord(r);
    }
    file.Close();
    file.DeleteFile();
}

// Sort keys longer than the 16-bit key size of a record (many long sort fields) still fit the
// key buffer they are built into.
TEST_F(SortTest, LongSortKeysFitTheirBuffers) {
    testing::FakeTable owner;
    TDataFile file(&owner);
    file.FileName = Dir + "wide.DAT";
    file.InitHeader(0, 0, 0, 0, false, "", "", 0, std::vector<TFieldDescImage>{Field(1, "Text", ftString, 0, 250, 9)});
    // The same 250-character field 300 times makes a key of at least 75000 bytes, beyond what 16
    // bits can count, from a record that is itself small.
    const std::vector<TFieldDescImage> copies(300, SortFields(file, {{1, false}})[0]);
    file.SortFieldDescs = copies;
    file.SortFieldCount = static_cast<uint16_t>(copies.size());
    const std::vector<const uint8_t*> pointers = file.SortFieldPointers();
    const size_t need = SortKeyLength(TSortKeyFormat{pointers, false, 0, 0});
    ASSERT_GT(need, 65535u);
    file.SortKeyLength = 65535;
    TRecord* record = file.TakeRecord();
    // Covers the flag byte and all 250 characters, leaving the byte after them alone. The flag
    // becomes nonzero, so the field does not count as null.
    std::memset(record->GetBuffer() + 9, 'a', 251);
    file.SortList.push_back(record);
    file.BuildSortKeys();
    // The capacity has to follow the real key length: a buffer of 65535 bytes, as SortKeyLength
    // says, would be too short.
    EXPECT_GE(static_cast<size_t>(record->KeyCapacity), need);
    file.ClearSortRecords();
}

// A record changed and still held by its caller is sorted with its change, whether the table is
// sorted in memory or through run files.
TEST_F(SortTest, AHeldChangedRecordIsSortedWithItsChange) {
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({"r" + std::to_string(i), i});
    for (bool external : {false, true}) {
        SCOPED_TRACE(external ? "external" : "memory");
        auto table = MakeTable(external ? "e" : "m", rows, external);
        TRecord* held = nullptr;
        ASSERT_TRUE(table->File.GetRecord(nullptr, 3, false, false, true, held));
        // Record 3 is r2 with Qty 2. With 100 it must move from third place to last; a sort that
        // read the old bytes from the file would leave it third.
        const int32_t qty = 100;
        std::memcpy(held->GetBuffer() + kQtyOfs + 1, &qty, 4);
        // The record is not released before the sort, so the change has to be picked up while it
        // is still held. The pointer is not used again afterwards.
        held->MarkModified();
        const TSortResult result = TDataFileSorter(table->File, Private)
                                       .SortToTemp(SortFields(table->File, {{3, false}}), false, false, {}, -1);
        EXPECT_EQ(result.External, external);
        const std::vector<Row> sorted = table->Rows();
        ASSERT_EQ(sorted.size(), 10u);
        EXPECT_EQ(sorted.back().Name, "r2");
        EXPECT_EQ(sorted.back().Qty, 100);
    }
}

// An in-memory sort sorts its keys in slices and merges them: however small the slices, the
// output is that of one sort over all records, and of the sort through run files.
TEST_F(SortTest, InMemorySlicesGiveTheOrderOfOneSort) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, bool>> fields;
        bool caseInsensitive;
        bool distinct;
        bool groupBy;
        int32_t limit;
    };
    const std::vector<Case> cases = {
        {"qty", {{3, false}}, false, false, false, -1},
        {"qty descending", {{3, true}}, false, false, false, -1},
        {"name case-insensitive, ties in id order", {{2, false}}, true, false, false, -1},
        {"name descending, qty", {{2, true}, {3, false}}, false, false, false, -1},
        {"distinct name", {{2, false}}, true, true, false, -1},
        {"group by name", {{2, false}}, false, false, true, -1},
        {"top 7 by qty", {{3, false}}, false, false, false, 7},
        {"top 3 groups", {{2, false}}, false, false, true, 3},
    };
    const std::vector<Row> rows = RandomRows(300, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Outcome {
            std::vector<Row> Rows;
            std::vector<std::string> Log;
            int32_t Count;
        };
        // Slices of the default size (one here), of two records, of a few, and the external sort.
        auto sort = [&](const std::string& name, bool external, size_t sliceKeyBytes) {
            auto table = std::make_unique<Table>(Dir + name + ".DAT", external ? 4 : 100000, false);
            for (const Row& row : rows) table->Append(row);
            // The gaps include the first and the last slot, so slices and runs also have to cope
            // with deleted records at both ends of the table.
            for (int32_t n : {1, 17, 150, 300}) table->Delete(n);
            table->Settle();
            FakeQuery query;
            // Only the GROUP BY cases pass the query's callbacks; in the others the rejected name
            // has no effect and the log stays empty.
            query.Rejected = "beta";
            TSortResult result;
            {
                TDataFileSorter sorter(table->File, Private);
                // Has to be set before SortToTemp, which does the slicing. It concerns the
                // in-memory path; the external run passes the default.
                sorter.SliceKeyBytes = sliceKeyBytes;
                result = sorter.SortToTemp(SortFields(table->File, c.fields), c.caseInsensitive, c.distinct,
                                           c.groupBy ? query.Callbacks() : TSortCallbacks{}, c.limit);
            }
            EXPECT_EQ(result.External, external);
            // The rows are read while the table is still open; after this the table is closed and
            // its file removed, so the next case can use the name again.
            Outcome outcome{table->Rows(), query.Log, result.OutputCount};
            table.reset();
            std::filesystem::remove(Dir + name + ".DAT");
            return outcome;
        };
        const Outcome whole = sort("whole", false, kSortSliceKeyBytes);
        ASSERT_FALSE(whole.Rows.empty());
        for (auto [name, external, sliceKeyBytes] :
             {std::tuple{"pairs", false, size_t{1}}, std::tuple{"few", false, size_t{100}},
              std::tuple{"runs", true, kSortSliceKeyBytes}}) {
            SCOPED_TRACE(name);
            const Outcome other = sort(name, external, sliceKeyBytes);
            EXPECT_EQ(other.Rows, whole.Rows);
            // Equal logs mean that the callbacks saw the same records with the same sums in the
            // same sequence, which equal rows alone would not show.
            EXPECT_EQ(other.Log, whole.Log);
            EXPECT_EQ(other.Count, whole.Count);
        }
    }
}

// Stamps record B when a group starts, as an aggregate that stores its columns again does.
class StampingQuery : public FakeQuery {
public:
    // Changes b before the base class logs it and before anything is added. At a group start b is
    // the new group's first record, so the stamp would show up in the cache if the sort passed
    // cached records themselves.
    bool AccumulateAggregates(bool start, uint8_t* a, uint8_t* b) override {
        if (start) {
            // Outside the -20 to 20 that RandomRows gives, so it cannot be mistaken for a real
            // Qty.
            const int32_t stamp = -1000;
            std::memcpy(b + kQtyOfs + 1, &stamp, 4);
        }
        return FakeQuery::AccumulateAggregates(start, a, b);
    }
};

// The in-memory sort hands the callbacks copies: when it fails part-way, the table's cached
// records are as they were.
TEST_F(SortTest, CallbacksLeaveTheCachedRecordsAlone) {
    const std::vector<Row> rows = RandomRows(60, 4);
    auto table = MakeTable("t", rows, false);
    StampingQuery query;
    query.ThrowAt = 40;
    EXPECT_THROW(TDataFileSorter(table->File, Private)
                     .SortToTemp(SortFields(table->File, {{2, false}}), false, false, query.Callbacks(), -1),
                 std::runtime_error);
    // All records must still be cached, or the loop would read untouched ones from the file and
    // pass without checking the cached copies.
    ASSERT_EQ(table->File.CachedRecordCount(), rows.size());
    for (int32_t n = 1; n <= static_cast<int32_t>(rows.size()); ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(table->File.GetRecord(nullptr, n, false, false, true, r));
        const uint8_t* b = r->GetBuffer();
        std::optional<int32_t> qty;
        if (b[kQtyOfs]) {
            int32_t q;
            std::memcpy(&q, b + kQtyOfs + 1, 4);
            qty = q;
        }
        EXPECT_EQ(qty, rows[static_cast<size_t>(n - 1)].Qty) << n;
        table->File.ReleaseRecord(r);
    }
}

}  // namespace
}  // namespace kavori
