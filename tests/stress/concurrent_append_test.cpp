// Two processes append to one table at the same time, reading while they write (see
// append_worker.cpp); afterwards the table must hold every record once, with ids 1..2N, and every
// index, the record status and full-text indexes included, must hold exactly the keys its records
// give, in order, in a sound tree. The BLOB file's chains must hold each record's notes.
//
// KO_STRESS_RECORDS sets the records per process (a small number by default, for the sanitizer
// builds; `make stress` runs a large one in a release build), KO_STRESS_PAUSE_US the pause of
// each writer after each record, KO_STRESS_ROUNDS the new tables that two processes open and
// append to at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/core/key_ranges.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_keys.h"

#include "stress_table.h"
#include "tests/common/child_process.h"
#include "tests/common/file_bytes.h"
#include "tests/common/scratch_dir.h"
#include "tests/storage/index_test_support.h"

namespace kavori {
namespace {

using namespace stress;
using Bytes = std::vector<uint8_t>;

int32_t EnvNumber(const char* name, int32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : fallback;
}

// A record as the data file holds it.
struct TStored {
    int32_t RecordNo = 0;
    int32_t Id = 0;
    int32_t Proc = 0;
    int32_t Seq = 0;
    int32_t Grp = 0;
    std::string Notes;
    int32_t FirstBlock = 0;
    int32_t BlobId = 0;
};

using TEntries = std::vector<std::pair<Bytes, int32_t>>;

Bytes SortKeyOf(int32_t value) {
    Bytes key(4);
    IntToSortKey(value, key.data());
    return key;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The distinct words of a note, upper-cased: runs of letters and digits.
std::set<std::string> WordsOf(const std::string& text) {
    std::set<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

// The keys each index must hold, with the record numbers they lead to, in key order: built from
// the records alone. Non-unique keys end in the record id; a full-text key is 1, the field
// number, the word in 61 bytes and the record id.
std::map<uint8_t, TEntries> ModelEntries(const std::vector<TStored>& records) {
    std::map<uint8_t, TEntries> model;
    const Bytes present = {1};
    for (const TStored& r : records) {
        const Bytes id = SortKeyOf(r.Id);
        model[0].emplace_back(Concat({present, SortKeyOf(r.Proc), present, SortKeyOf(r.Seq)}), r.RecordNo);
        model[kGrpIndex].emplace_back(Concat({present, SortKeyOf(r.Grp), id}), r.RecordNo);
        model[kRecordStatusIndex].emplace_back(Concat({Bytes{0}, id}), r.RecordNo);
        for (const std::string& word : WordsOf(r.Notes)) {
            Bytes key = {1, static_cast<uint8_t>(kNotesField >> 8), static_cast<uint8_t>(kNotesField & 0xFF)};
            Bytes text(61, 0);
            std::memcpy(text.data(), word.data(), word.size());
            model[kFullTextIndex].emplace_back(Concat({key, text, id}), r.RecordNo);
        }
    }
    for (auto& [slot, entries] : model) std::sort(entries.begin(), entries.end());
    return model;
}

// What is wrong with the BLOB file's chains (empty when nothing): each record's notes must be one
// chain of blocks of its BLOB id, linked both ways, whose first block holds the length; every
// other block must be on the free chain, marked free; no block may be reached twice.
std::string CheckBlobChains(const Bytes& file, const std::vector<TStored>& records) {
    constexpr int32_t kDataPerBlock = kBlobBlockSize - kBlockHeaderSize;
    if (file.size() < static_cast<size_t>(kBlobHeaderSize)) return "the BLOB file has no header";
    const int64_t blocks = (static_cast<int64_t>(file.size()) - kBlobHeaderSize) / kBlobBlockSize;
    if (LoadLE<int32_t>(&file[kBlobHdrNextBlockOfs]) != blocks + 1) return "the next block is not the file's end";
    auto block = [&](int32_t n) { return &file[static_cast<size_t>(kBlobHeaderSize + int64_t{n - 1} * kBlobBlockSize)]; };
    std::vector<int32_t> owner(static_cast<size_t>(blocks) + 1, 0);
    for (const TStored& r : records) {
        const std::string what = "record " + std::to_string(r.Id) + ": ";
        if (r.Notes.empty()) {
            if (r.FirstBlock != 0) return what + "an empty note has blocks";
            continue;
        }
        std::string value;
        int32_t prior = 0;
        for (int32_t n = r.FirstBlock; n != 0;) {
            if (n < 1 || n > blocks) return what + "a link leaves the file";
            if (owner[static_cast<size_t>(n)] != 0) return what + "block " + std::to_string(n) + " reached twice";
            owner[static_cast<size_t>(n)] = r.Id;
            const uint8_t* b = block(n);
            const auto used = LoadLE<uint16_t>(b + kBlockUsedOfs);
            if (LoadLE<int32_t>(b + kBlockPriorOfs) != prior) return what + "a prior link is wrong";
            if (LoadLE<int32_t>(b + kBlockIdOfs) != r.BlobId) return what + "a block of another BLOB id";
            if (prior == 0 && LoadLE<int32_t>(b + kBlockLengthOfs) != static_cast<int32_t>(r.Notes.size()))
                return what + "the first block holds another length";
            if (used == 0 || used > kDataPerBlock) return what + "a block's used bytes are out of range";
            value.append(reinterpret_cast<const char*>(b + kBlockHeaderSize), used);
            prior = n;
            n = LoadLE<int32_t>(b + kBlockNextOfs);
        }
        if (value != r.Notes) return what + "the chain holds other bytes";
    }
    for (int32_t n = LoadLE<int32_t>(&file[kBlobHdrFirstFreeOfs]); n != 0;) {
        if (n < 1 || n > blocks) return "the free chain leaves the file";
        if (owner[static_cast<size_t>(n)] != 0) return "free block " + std::to_string(n) + " reached twice";
        owner[static_cast<size_t>(n)] = -1;
        const uint8_t* b = block(n);
        if (LoadLE<int32_t>(b + kBlockPriorOfs) != 0 || LoadLE<uint16_t>(b + kBlockUsedOfs) != 0 ||
            LoadLE<int32_t>(b + kBlockIdOfs) != 0)
            return "free block " + std::to_string(n) + " is not marked free";
        n = LoadLE<int32_t>(b + kBlockNextOfs);
    }
    for (int32_t n = 1; n <= blocks; ++n) {
        if (owner[static_cast<size_t>(n)] == 0) return "block " + std::to_string(n) + " belongs to no chain";
    }
    return {};
}

class ConcurrentAppendTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = session.OpenDirectory("db", dir.Path);
        CreateStressTable(*db);
    }

    // Every record in physical order.
    std::vector<TStored> ReadRecords(TDataCursor& c) {
        TFieldDescImage notesDesc{};
        c.GetTableFieldDesc(kNotesField, notesDesc.data());
        const uint16_t notesOffset = LoadLE<uint16_t>(&notesDesc[kFieldDescOffsetOfs]);
        std::vector<TStored> records;
        std::vector<uint8_t> record(c.GetRecordSize());
        c.SetIndexNumber(kPhysicalOrder);
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            TStored r;
            bool isNull = true;
            r.RecordNo = TDataCursor::GetRecordNumber(record.data());
            r.Id = TDataCursor::GetRecordId(record.data());
            c.GetField(kProcField, record.data(), isNull, &r.Proc);
            c.GetField(kSeqField, record.data(), isNull, &r.Seq);
            c.GetField(kGrpField, record.data(), isNull, &r.Grp);
            r.FirstBlock = LoadLE<int32_t>(&record[notesOffset + 1u]);
            r.BlobId = c.GetBlobFieldId(kNotesField, record.data(), true);
            r.Notes = c.ReadBlobValue(kNotesField, record.data());
            records.push_back(std::move(r));
        }
        return records;
    }

    testing::ScratchDir dir;
    TDataSession session;
    TDataDirectory* db = nullptr;
};

TEST_F(ConcurrentAppendTest, TwoWritersLeaveEveryRecordAndIndexWhole) {
    const int32_t n = EnvNumber("KO_STRESS_RECORDS", 400);
    const int32_t pause = EnvNumber("KO_STRESS_PAUSE_US", 200);
    ASSERT_GT(n, 0);
    {
        const std::chrono::seconds timeout(60 + n / 20);
        testing::ChildProcess one(KO_STRESS_WORKER, {dir.Path, "1", std::to_string(n), std::to_string(pause)}, timeout);
        testing::ChildProcess two(KO_STRESS_WORKER, {dir.Path, "2", std::to_string(n), std::to_string(pause)}, timeout);
        ASSERT_EQ(one.Line(), "ready");
        ASSERT_EQ(two.Line(), "ready");
        one.Send("go");
        two.Send("go");
        EXPECT_EQ(one.Result(), "ok " + std::to_string(n));
        EXPECT_EQ(two.Result(), "ok " + std::to_string(n));
    }

    TDataCursor c(db);
    c.SetTableName(kTableName);
    c.Open();
    EXPECT_EQ(c.GetTableRecordCount(), 2 * n);
    EXPECT_EQ(c.GetPhysicalRecordTotal(), 2 * n);
    const std::vector<TStored> records = ReadRecords(c);
    ASSERT_EQ(records.size(), static_cast<size_t>(2 * n));

    // Ids exactly 1..2N; each (Proc, Seq) once, with the values and notes its writer stored; each
    // writer's records in its own order; the writers' records mixed in physical order.
    std::vector<int32_t> ids;
    std::set<std::pair<int32_t, int32_t>> keys;
    int32_t lastSeq[3] = {0, 0, 0};
    int runs = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const TStored& r = records[i];
        SCOPED_TRACE(::testing::Message() << "slot " << r.RecordNo << ": " << r.Proc << "/" << r.Seq);
        EXPECT_EQ(r.RecordNo, static_cast<int32_t>(i + 1));
        ids.push_back(r.Id);
        ASSERT_TRUE(r.Proc == 1 || r.Proc == 2);
        EXPECT_TRUE(keys.insert({r.Proc, r.Seq}).second);
        EXPECT_EQ(r.Seq, lastSeq[r.Proc] + 1);
        lastSeq[r.Proc] = r.Seq;
        EXPECT_EQ(r.Grp, GroupOf(r.Proc, r.Seq));
        EXPECT_EQ(r.Notes, NotesOf(r.Proc, r.Seq));
        if (i == 0 || r.Proc != records[i - 1].Proc) ++runs;
    }
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i + 1));
    EXPECT_EQ(keys.size(), static_cast<size_t>(2 * n));
    EXPECT_EQ(lastSeq[1], n);
    EXPECT_EQ(lastSeq[2], n);
    EXPECT_GT(runs, 2) << "one writer appended all its records before the other began";

    // Every index, walked with a full check of its tree, holds exactly the model's keys.
    const std::map<uint8_t, TEntries> model = ModelEntries(records);
    for (const auto& [slot, expected] : model) {
        SCOPED_TRACE(::testing::Message() << "index " << int{slot});
        indextest::ByteCursor cursor(slot);
        indextest::TreeWalk walk;
        indextest::WalkTree(c.Table()->IndexFile(), cursor, walk);
        ASSERT_EQ(walk.Entries.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(walk.Entries[i], expected[i]) << "key " << i + 1;
        }
    }

    EXPECT_EQ(CheckBlobChains(testing::ReadFileBytes(dir.File(std::string(kTableName) + ".BLB")), records), "");
}

// Two processes open a new, empty table at the same moment and append to it, round after round on a
// new table each time, so that an open meets the other process in the middle of its first writes
// (the index file grows by its first pages there). Every open must succeed and every table hold
// both processes' records.
TEST_F(ConcurrentAppendTest, NewTableOpensWhileTheOtherProcessAppends) {
    const int32_t rounds = EnvNumber("KO_STRESS_ROUNDS", 200);
    constexpr int32_t kPerRound = 3;
    ASSERT_GT(rounds, 0);
    testing::ChildProcess one(KO_STRESS_WORKER, {dir.Path, "1", "rounds", std::to_string(kPerRound)});
    testing::ChildProcess two(KO_STRESS_WORKER, {dir.Path, "2", "rounds", std::to_string(kPerRound)});
    std::map<std::string, int> failures;
    std::vector<int32_t> whole;
    for (int32_t round = 1; round <= rounds; ++round) {
        CreateStressTable(*db, RoundTableName(round));
        one.Send("go");
        two.Send("go");
        const std::string first = one.Line();
        const std::string second = two.Line();
        if (first != "ok") ++failures["process 1: " + first];
        if (second != "ok") ++failures["process 2: " + second];
        if (first == "ok" && second == "ok") whole.push_back(round);
    }
    one.CloseInput();
    two.CloseInput();
    EXPECT_EQ(one.Wait(), 0);
    EXPECT_EQ(two.Wait(), 0);
    std::string report;
    for (const auto& [what, count] : failures) report += what + " (" + std::to_string(count) + " rounds)\n";
    EXPECT_EQ(report, "") << "of " << rounds << " rounds";
    for (const int32_t round : whole) {
        TDataCursor c(db);
        c.SetTableName(RoundTableName(round));
        c.Open();
        EXPECT_EQ(c.GetTableRecordCount(), 2 * kPerRound) << RoundTableName(round);
    }
}

}  // namespace
}  // namespace kavori
