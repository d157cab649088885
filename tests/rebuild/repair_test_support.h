// Tables for the verify-and-repair tests: a cursor-made table with a primary index on the id, a
// unique (Name, Code) index, a non-unique Qty index and a full-text index over a memo; runs of the
// driver (or of a table component's repair) with their log lines and step reports; dumps of what
// the records hold; damage to an index file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "data/generator/data_folder.h"
#include "engine/components/table.h"
#include "engine/core/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_page.h"
#include "tests/common/file_bytes.h"
#include "tests/common/fixed_clock.h"
#include "tests/core/table_test_support.h"

namespace kavori::testing {

constexpr uint16_t kRepName = 2;
constexpr uint16_t kRepCode = 3;
constexpr uint16_t kRepQty = 4;
constexpr uint16_t kRepNotes = 5;
constexpr uint8_t kRepNameCodeIndex = 1;
constexpr uint8_t kRepQtyIndex = 2;

// What one run of the driver reported.
struct RepairRun {
    bool Intact = false;
    std::vector<std::string> Lines;
    std::vector<std::pair<std::string, uint16_t>> Steps;
};

// One record as the engine reads it: id, values and memo bytes.
struct DumpedRecord {
    int32_t Id = 0;
    std::string Name;
    int32_t Code = 0;
    int32_t Qty = 0;
    std::string Notes;
    bool operator==(const DumpedRecord&) const = default;
};

// The values and memo bytes agree (the id is compared by the caller).
inline void DumpedRecordEq(const DumpedRecord& actual, const DumpedRecord& expected) {
    EXPECT_EQ(actual.Name, expected.Name);
    EXPECT_EQ(actual.Code, expected.Code);
    EXPECT_EQ(actual.Qty, expected.Qty);
    EXPECT_EQ(actual.Notes, expected.Notes);
}

inline void CollectLine(void* owner, TDataCursor*, const std::string& line) {
    static_cast<RepairRun*>(owner)->Lines.push_back(line);
}

inline void CollectStep(void* owner, TDataCursor*, const std::string& step, uint16_t percent) {
    static_cast<RepairRun*>(owner)->Steps.emplace_back(step, percent);
}

// A table component's repair events go to `run`, as the cursor's handlers do above.
inline void CollectRepairEvents(TKAVORITable& table, RepairRun& run) {
    table.OnRepairLog = [&run](db::TComponent*, const std::string& line) { run.Lines.push_back(line); };
    table.OnRepairProgress = [&run](db::TComponent*, const std::string& step, int percent) {
        run.Steps.emplace_back(step, static_cast<uint16_t>(percent));
    };
}

// The notes of record i: words, 1 to 5 blocks of 512 bytes long.
inline std::string RepairNotes(int i) {
    std::string text = "note" + std::to_string(i);
    const size_t length = static_cast<size_t>(100 + (i % 5) * 494);
    while (text.size() < length) text += " word" + std::to_string(i % 17);
    text.resize(length);
    return text;
}

class RepairTest : public DirectoryTest {
public:
    // 2000-01-02 03:04:05 for the start and end lines.
    RepairTest() : clock(rtl::EncodeDate(2000, 1, 2) + rtl::EncodeTime(3, 4, 5, 0)) {}

    void SetUp() override {
        DirectoryTest::SetUp();
        std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                               MakeField(kRepName, "Name", ftString, 0, 12),
                                               MakeField(kRepCode, "Code", ftInt32), MakeField(kRepQty, "Qty", ftInt32),
                                               MakeField(kRepNotes, "Notes", ftBlob, fstMemo)};
        std::vector<TIndexDescImage> indexes(kFullTextIndex + 1);
        indexes[0] = IndexDesc("", {1}, true);
        indexes[kRepNameCodeIndex] = IndexDesc("NameCode", {kRepName, kRepCode}, true);
        indexes[kRepQtyIndex] = IndexDesc("ByQty", {kRepQty}, false);
        indexes[kFullTextIndex] = IndexDesc("Words", {kRepNotes}, false);
        TDataCursor cursor(db);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 2, indexes, false, nullptr, TCharSet{},
                           TCharSet{}, false);
    }

    // Appends records i = first .. first + count - 1: Name "N<i>", Code i, Qty i mod 13, notes of 1
    // to 5 blocks.
    void Fill(int count, int first = 1) {
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.Open();
        for (int i = first; i < first + count; ++i) {
            std::vector<uint8_t> record(c.GetRecordSize(), 0);
            const std::string name = "N" + std::to_string(i);
            const int32_t code = i;
            const int32_t qty = i % 13;
            c.PutField(kRepName, record.data(), false, false, name.c_str());
            c.PutField(kRepCode, record.data(), false, false, &code);
            c.PutField(kRepQty, record.data(), false, false, &qty);
            const std::string notes = RepairNotes(i);
            int64_t size = 0;
            EXPECT_EQ(c.OpenBlob(kRepNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
            EXPECT_EQ(c.PutBlob(kRepNotes, record.data(), 0, notes.data(), static_cast<int64_t>(notes.size()), false),
                      0);
            LoadRecord(c, record);
        }
        c.Close(false);
    }

    // Deletes the records in these slots through a cursor.
    void DeleteSlots(std::initializer_list<int32_t> recordNos) {
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.Open();
        c.SetIndexNumber(kPhysicalOrder);
        for (const int32_t n : recordNos) {
            uint8_t bookmark[4];
            StoreLE<int32_t>(bookmark, n);
            ASSERT_TRUE(c.SetToBookmark(bookmark, false, false)) << n;
            std::vector<uint8_t> record(c.GetRecordSize(), 0);
            ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0) << n;
            c.DeleteRecord(record.data(), false);
        }
        c.Close(false);
    }

    RepairRun Run(bool verifyOnly, bool force = false) {
        RepairRun run;
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.SetLogHandler(&run, CollectLine);
        c.SetStepProgressHandler(&run, CollectStep);
        run.Intact = c.VerifyOrRepairTable(verifyOnly, false, true, true, force);
        return run;
    }

    // Every record in physical order, read through a normal open (which checks the headers); with
    // `checkKeys` each record's keys must be found in the primary, NameCode and ByQty indexes.
    std::map<int32_t, DumpedRecord> Dump(bool checkKeys = true) {
        std::map<int32_t, DumpedRecord> records;
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.Open();
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.SetIndexNumber(kPhysicalOrder);
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            DumpedRecord r;
            r.Id = TDataCursor::GetRecordId(record.data());
            bool isNull = true;
            char name[16] = {};
            c.GetField(kRepName, record.data(), isNull, name);
            r.Name = name;
            c.GetField(kRepCode, record.data(), isNull, &r.Code);
            c.GetField(kRepQty, record.data(), isNull, &r.Qty);
            int64_t size = 0;
            EXPECT_EQ(c.OpenBlob(kRepNotes, record.data(), TBlobBuffer::omRead, false, false, size), 0);
            r.Notes.assign(static_cast<size_t>(size), '\0');
            int64_t count = 0;
            if (size > 0) {
                EXPECT_EQ(c.GetBlob(kRepNotes, record.data(), 0, r.Notes.data(), size, count, false), 0);
            }
            EXPECT_EQ(c.FreeBlob(kRepNotes, record.data(), false), 0);
            const int32_t recordNo = TDataCursor::GetBufferRecordNumber(record.data());
            for (const uint8_t index : {uint8_t{0}, kRepNameCodeIndex, kRepQtyIndex}) {
                if (!checkKeys) break;
                uint8_t key[kKeyBufferSize] = {};
                c.SelectIndex(index);
                c.BuildKey(record.data(), key, record.data());
                EXPECT_TRUE(c.FindIndexKey(key)) << "record " << recordNo << " index " << int{index};
            }
            c.SelectIndex(kPhysicalOrder);
            records[recordNo] = r;
        }
        c.Close(false);
        return records;
    }

    // What a table that a repair answered for must take: every record read through a normal open
    // (keys found), then 30 edits through one cursor (10 appends, 10 changes of Qty and memo, 10
    // deletes), and a verification that finds nothing afterwards. `checkKeys` as for Dump.
    void Exercise(bool checkKeys = true) {
        const std::map<int32_t, DumpedRecord> records = Dump(checkKeys);
        ASSERT_GE(records.size(), 20u);
        Fill(10, 5000);
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.Open();
        auto at = [&](int32_t recordNo) {
            c.SetIndexNumber(kPhysicalOrder);
            uint8_t bookmark[4];
            StoreLE<int32_t>(bookmark, recordNo);
            EXPECT_TRUE(c.SetToBookmark(bookmark, false, false)) << recordNo;
            std::vector<uint8_t> record(c.GetRecordSize(), 0);
            EXPECT_EQ(c.GetCurrentRecord(record.data(), false), 0) << recordNo;
            return record;
        };
        auto it = records.begin();
        for (int k = 0; k < 10; ++k, ++it) {
            std::vector<uint8_t> record = at(it->first);
            const int32_t qty = 1000 + k;
            c.PutField(kRepQty, record.data(), false, false, &qty);
            const std::string notes = RepairNotes(k + 3) + " changed";
            int64_t size = 0;
            EXPECT_EQ(c.OpenBlob(kRepNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
            EXPECT_EQ(c.TruncateBlob(kRepNotes, record.data(), 0, false), 0);
            EXPECT_EQ(c.PutBlob(kRepNotes, record.data(), 0, notes.data(), static_cast<int64_t>(notes.size()), false),
                      0);
            c.ModifyRecord(record.data(), true, false);
        }
        auto last = records.rbegin();
        for (int k = 0; k < 10; ++k, ++last) {
            const std::vector<uint8_t> record = at(last->first);
            c.DeleteRecord(record.data(), false);
        }
        c.Close(false);
        EXPECT_EQ(Dump(checkKeys).size(), records.size());
        RepairRun after;
        TDataCursor v(db);
        v.SetTableName("T");
        v.SetExclusive(true);
        v.SetLogHandler(&after, CollectLine);
        EXPECT_TRUE(v.VerifyOrRepairTable(true, false, false, true, false)) << ::testing::PrintToString(after.Lines);
    }

    std::string Dat() const { return dir.File("T.DAT"); }
    std::string Idx() const { return dir.File("T.IDX"); }
    std::string Blb() const { return dir.File("T.BLB"); }

    // The table's three files as they are now, to be put back before each case of a table.
    struct TTableFiles {
        std::vector<uint8_t> Dat, Idx, Blb;
    };
    TTableFiles SaveFiles() const { return {ReadFileBytes(Dat()), ReadFileBytes(Idx()), ReadFileBytes(Blb())}; }
    // Puts the files back; the copies an earlier repair made go.
    void RestoreFiles(const TTableFiles& files) const {
        WriteFileBytes(Dat(), files.Dat);
        WriteFileBytes(Idx(), files.Idx);
        WriteFileBytes(Blb(), files.Blb);
        for (const char* copy : {"T.DBK", "T.IBK", "T.BBK"}) std::filesystem::remove(dir.File(copy));
    }

    FixedClock clock;
};

// Zeroes index page `page` (from 1; 0 is the header) of an index file.
inline void ZeroIndexPage(const std::string& idx, int32_t page) {
    PatchFileBytes(idx, int64_t{page} * kIndexPageSize, std::vector<uint8_t>(kIndexPageSize, 0));
}

// The Data folder of the rebuild program in `programDir` (with its trailing '/'): every table the
// generator makes, pipe with 40 rows.
inline void MakeRebuildDataFolder(const std::string& programDir) {
    const std::string data = programDir + "Data";
    std::filesystem::create_directory(data);
    kodata::TDataRows pipe{"pipe", {"Child", "label", "length"}, {}};
    for (int i = 1; i <= 40; ++i)
        pipe.Rows.push_back({db::Variant(int64_t{i}), db::Variant("P" + std::to_string(i)), db::Variant(1.5 * i)});
    kodata::WriteTables(data, {pipe});
}

// What the rebuild program meets in that folder: pipe's index file with a page zeroed, wire's
// files gone.
inline void DamageRebuildDataFolder(const std::string& programDir) {
    const std::string data = programDir + "Data/";
    ZeroIndexPage(data + "pipe.IDX", 1);
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) std::filesystem::remove(data + "wire" + extension);
}

// Offset of field descriptor `position` (from 1) in the data file.
inline int64_t FieldDescOffset(int position) { return kDataHeaderSize + int64_t{position - 1} * kDataFieldDescSize; }

// The start and end lines of a run on table T, as the fixed clock of RepairTest shows them.
inline const std::string kStarted = " of table T started at 01/02/00 03:04:05";
inline const std::string kCompleted = " of table T completed at 01/02/00 03:04:05";

// A run's log lines between its start and end lines.
inline std::vector<std::string> Framed(const std::string& mode, std::vector<std::string> lines) {
    lines.insert(lines.begin(), mode + kStarted);
    lines.push_back(mode + kCompleted);
    return lines;
}

}  // namespace kavori::testing
