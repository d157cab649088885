// One damage after another on a table of 2000 records, each repaired: every record the damage did
// not reach reads back as before (id, values, memo bytes), every key is found, and a verification
// afterwards finds nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/index_file.h"
#include "tests/rebuild/repair_test_support.h"

namespace kavori {
namespace {

using testing::DumpedRecord;
using testing::PatchFileBytes;
using testing::ReadFileBytes;
using testing::RepairTest;
using testing::WriteFileBytes;

constexpr int32_t kRecords = 2000;

class FaultInjectionTest : public RepairTest {
public:
    int32_t IndexRoot(uint8_t slot) {
        return LoadLE<int32_t>(ReadFileBytes(Idx()).data() + kIdxDescriptorsOfs + slot * kIndexDescSize +
                               kIdxDescRootPageOfs);
    }
    void ZeroIndexPage(int32_t page) {
        PatchFileBytes(Idx(), int64_t{page} * kIndexHeaderSize, std::vector<uint8_t>(kIndexHeaderSize, 0));
    }
    void CutFile(const std::string& name, int64_t size) {
        std::vector<uint8_t> bytes = ReadFileBytes(name);
        bytes.resize(static_cast<size_t>(size));
        WriteFileBytes(name, bytes);
    }
    int64_t DataStart() {
        const std::vector<uint8_t> dat = ReadFileBytes(Dat());
        return kDataHeaderSize + int64_t{LoadLE<uint16_t>(dat.data() + dhFieldCount)} * kDataFieldDescSize;
    }
    int64_t RecordSize() { return LoadLE<uint16_t>(ReadFileBytes(Dat()).data() + dhRecordSize); }
};

TEST_F(FaultInjectionTest, RepairKeepsWhatTheDamageDidNotReach) {
    Fill(kRecords);
    const std::map<int32_t, DumpedRecord> before = Dump();
    ASSERT_EQ(before.size(), static_cast<size_t>(kRecords));
    const std::vector<uint8_t> dat = ReadFileBytes(Dat()), idx = ReadFileBytes(Idx()), blb = ReadFileBytes(Blb());

    struct Case {
        const char* what;
        std::function<void(FaultInjectionTest&)> damage;
        // Records from this number on may be gone; 0: none.
        int32_t lostFrom = 0;
        // Memos of records from this number on may be cut short; 0: none.
        int32_t shortenedFrom = 0;
    };
    const std::vector<Case> cases = {
        {"root page of the unique index zeroed",
         [](FaultInjectionTest& t) { t.ZeroIndexPage(t.IndexRoot(testing::kRepNameCodeIndex)); }},
        {"root page of the primary index zeroed", [](FaultInjectionTest& t) { t.ZeroIndexPage(t.IndexRoot(0)); }},
        {"last page of the index file zeroed",
         [](FaultInjectionTest& t) {
             t.ZeroIndexPage(static_cast<int32_t>(ReadFileBytes(t.Idx()).size() / kIndexHeaderSize) - 1);
         }},
        {"page in the middle of the index file zeroed",
         [](FaultInjectionTest& t) {
             t.ZeroIndexPage(static_cast<int32_t>(ReadFileBytes(t.Idx()).size() / kIndexHeaderSize) / 2);
         }},
        {"data file cut in the middle of record 1501",
         [](FaultInjectionTest& t) { t.CutFile(t.Dat(), t.DataStart() + 1500 * t.RecordSize() + t.RecordSize() / 2); },
         1501},
        {"BLOB file cut in the middle of a block",
         [](FaultInjectionTest& t) {
             const int64_t blocks = (static_cast<int64_t>(ReadFileBytes(t.Blb()).size()) - kBlobHeaderSize) / 512;
             t.CutFile(t.Blb(), kBlobHeaderSize + (blocks * 3 / 4) * 512 + 100);
         },
         0, 1},
        {"key field of the unique index garbled",
         [](FaultInjectionTest& t) {
             PatchFileBytes(t.Idx(),
                            kIdxDescriptorsOfs + testing::kRepNameCodeIndex * kIndexDescSize +
                                kIdxDescFieldNumbersOfs,
                            {99, 0});
         }},
        {"index stored with the temporary flag",
         [](FaultInjectionTest& t) {
             PatchFileBytes(t.Idx(), kIdxDescriptorsOfs + testing::kRepNameCodeIndex * kIndexDescSize +
                                         kIdxDescTemporaryOfs, {1});
         }},
        {"record count of the index file",
         [](FaultInjectionTest& t) { PatchFileBytes(t.Idx(), kIdxRecordCountOfs, {1, 0, 0, 0}); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteFileBytes(Dat(), dat);
        WriteFileBytes(Idx(), idx);
        WriteFileBytes(Blb(), blb);
        k.damage(*this);
        testing::RepairRun repair;
        ASSERT_NO_THROW(repair = Run(false));
        EXPECT_FALSE(repair.Intact);
        std::map<int32_t, DumpedRecord> after;
        ASSERT_NO_THROW(after = Dump());
        for (const auto& [recordNo, record] : before) {
            if (k.lostFrom != 0 && recordNo >= k.lostFrom) {
                EXPECT_EQ(after.count(recordNo), 0u) << recordNo;
                continue;
            }
            ASSERT_EQ(after.count(recordNo), 1u) << recordNo;
            const DumpedRecord& now = after.at(recordNo);
            if (k.shortenedFrom != 0 && recordNo >= k.shortenedFrom) {
                EXPECT_EQ(now.Id, record.Id);
                EXPECT_EQ(record.Notes.substr(0, now.Notes.size()), now.Notes) << recordNo;
                continue;
            }
            EXPECT_EQ(now, record) << recordNo;
        }
        const testing::RepairRun again = Run(true);
        EXPECT_TRUE(again.Intact);
        EXPECT_EQ(again.Lines.size(), 2u);
    }
}

}  // namespace
}  // namespace kavori
