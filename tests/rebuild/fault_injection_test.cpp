// One damage after another on a table of 2000 records, each repaired: every record the damage did
// not reach reads back as before (id, values, memo bytes), every key is found, and a verification
// afterwards finds nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/index_file.h"
#include "rebuild/verify/repair_command.h"
#include "tests/rebuild/repair_test_support.h"

namespace kavori {
namespace {

using testing::DumpedRecord;
using testing::PatchFileBytes;
using testing::ReadFileBytes;
using testing::RepairTest;
using testing::WriteFileBytes;

// The data file cut further down keeps 1500 whole records and names 1501 as the first lost one, so
// this count must stay above 1500 for that case to cut anything.
constexpr int32_t kRecords = 2000;

// The helpers keep no state: each one reads the header value it needs from the file at the moment
// of the call. After a header has been damaged they therefore answer from the damaged bytes, so a
// damage must compute its offsets before it overwrites what they depend on.
class FaultInjectionTest : public RepairTest {
public:
    // Index descriptions lie one after another in the index file's header, kIndexDescSize bytes
    // each, so the slot number picks the description. The result is a page number; multiplied by
    // kIndexPageSize it gives the byte offset of the root page.
    int32_t IndexRoot(uint8_t slot) {
        return LoadLE<int32_t>(ReadFileBytes(Idx()).data() + kIdxDescriptorsOfs + slot * kIndexDescSize +
                               kIdxDescRootPageOfs);
    }
    // Pages are counted from the start of the file, so page 0 is the header with all index
    // descriptions, and the cases that zero the header pass 0.
    void ZeroIndexPage(int32_t page) { testing::ZeroIndexPage(Idx(), page); }
    // The size is what remains, not what is removed. It must lie between 0 and the present length:
    // a larger one would make resize append zero bytes instead of cutting.
    void CutFile(const std::string& name, int64_t size) {
        std::vector<uint8_t> bytes = ReadFileBytes(name);
        bytes.resize(static_cast<size_t>(size));
        WriteFileBytes(name, bytes);
    }
    // Records follow the fixed header and one description per field, so their start moves with the
    // 16-bit field count stored in the header. Record n begins at DataStart() + (n - 1) *
    // RecordSize().
    int64_t DataStart() {
        const std::vector<uint8_t> dat = ReadFileBytes(Dat());
        return kDataHeaderSize + int64_t{LoadLE<uint16_t>(dat.data() + dhFieldCount)} * kDataFieldDescSize;
    }
    int64_t RecordSize() { return LoadLE<uint16_t>(ReadFileBytes(Dat()).data() + dhRecordSize); }
    // Overwrites four bytes in little-endian order, the order in which the readers above load
    // them; a value of 70 is stored as 70, 0, 0, 0.
    void SetInt32(const std::string& file, int64_t offset, int32_t value) {
        std::vector<uint8_t> bytes(4);
        StoreLE<int32_t>(bytes.data(), value);
        PatchFileBytes(file, offset, bytes);
    }
    int64_t IndexDescOffset(uint8_t slot, size_t field) {
        return kIdxDescriptorsOfs + slot * kIndexDescSize + field;
    }
    // Block numbers start at 1, as 0 stands for no block in the chain links: block 1 lies directly
    // behind the header and block 2 512 bytes further. The 512 is fixed here and has to match the
    // block size of the table that the fixture creates.
    static int64_t BlockOffset(int32_t block) { return kBlobHeaderSize + int64_t{block - 1} * 512; }
    // Head of the chain of free blocks; 0 means that the chain is empty and must not be passed to
    // BlockOffset.
    int32_t FirstFreeBlock() { return LoadLE<int32_t>(ReadFileBytes(Blb()).data() + kBlobHdrFirstFreeOfs); }
};

// A table of 60 records, every sixth of them and the last three deleted: the BLOB file has a free
// chain and the data file deleted slots at its end.
class DamagedTableTest : public FaultInjectionTest {
public:
    // The snapshots are taken after the deletions, so every Restore brings back a table that
    // already has its free chain and its deleted slots.
    void SetUp() override {
        FaultInjectionTest::SetUp();
        Fill(60);
        // Twelve slots go, 60 being both a multiple of six and one of the last three, which leaves
        // 48 live records. The last live one is 57, so the damage that cuts the data file after 57
        // records takes only deleted slots.
        DeleteSlots({6, 12, 18, 24, 30, 36, 42, 48, 54, 58, 59, 60});
        // The damages to free blocks need a real block number. With an empty chain they would
        // compute BlockOffset(0), a place 512 bytes before the first block.
        ASSERT_NE(FirstFreeBlock(), 0);
        dat = ReadFileBytes(Dat());
        idx = ReadFileBytes(Idx());
        blb = ReadFileBytes(Blb());
    }
    // Each damage starts from here, so damages never add up. The three copies are removed as well,
    // so that none from an earlier repair is present when the next one runs.
    void Restore() {
        WriteFileBytes(Dat(), dat);
        WriteFileBytes(Idx(), idx);
        WriteFileBytes(Blb(), blb);
        // Removing a file that does not exist only returns false, so this also works before the
        // first repair.
        for (const char* copy : {"T.DBK", "T.IBK", "T.BBK"}) std::filesystem::remove(dir.File(copy));
    }
    // The three files as they are; a missing one reads as no bytes.
    std::vector<std::vector<uint8_t>> Files() { return {ReadFileBytes(Dat()), ReadFileBytes(Idx()), ReadFileBytes(Blb())}; }

    // The text names the case in failure messages. The function receives the fixture as an
    // argument because the list is built in a static method, where there is no object to capture.
    struct Damage {
        const char* what;
        std::function<void(DamagedTableTest&)> apply;
        // The damage took the index descriptions: the keys of the lost indexes are not looked for.
        bool indexesLost = false;
    };
    // Damages that the engine's open, reads or writes refuse, each of which a repair must mend.
    static std::vector<Damage> Damages() {
        using T = DamagedTableTest;
        // Two tests share this list: one only verifies the damaged table, the other repairs it and
        // then reads and edits it. An entry added here must therefore leave every live record
        // recoverable.
        return {
            {"index file missing", [](T& t) { std::filesystem::remove(t.Idx()); }, true},
            {"root page of the unique index zeroed",
             [](T& t) { t.ZeroIndexPage(t.IndexRoot(testing::kRepNameCodeIndex)); }},
            {"record count of the data header", [](T& t) { t.SetInt32(t.Dat(), dhNextRecordNo, 70); }},
            {"format version of the index header", [](T& t) { PatchFileBytes(t.Idx(), kIdxVersionOfs, {4}); }},
            {"block count of the BLOB header", [](T& t) { t.SetInt32(t.Blb(), kBlobHdrNextBlockOfs, 3); }},
            {"free page pointer of the record status index out of range",
             [](T& t) { t.SetInt32(t.Idx(), t.IndexDescOffset(kRecordStatusIndex, kIdxDescFirstFreeOfs), 99999); }},
            {"parameter page pointer of the record status index out of range",
             [](T& t) { t.SetInt32(t.Idx(), t.IndexDescOffset(kRecordStatusIndex, kIdxDescParamPageOfs), 99999); }},
            {"name of a secondary index longer than its slot",
             [](T& t) { PatchFileBytes(t.Idx(), t.IndexDescOffset(testing::kRepQtyIndex, kIdxDescNameOfs), {40}); }},
            {"a name on the primary index",
             [](T& t) {
                 // Names are stored with a length byte in front, so these two bytes make the
                 // one-letter name P. The name cases with a single byte change the length alone
                 // and leave the characters as they were.
                 PatchFileBytes(t.Idx(), t.IndexDescOffset(0, kIdxDescNameOfs), {1, 'P'});
             }},
            {"key compression of the full-text index past the last",
             [](T& t) { PatchFileBytes(t.Idx(), t.IndexDescOffset(kFullTextIndex, kIdxDescCompressionOfs), {4}); }},
            {"computed byte of a field",
             [](T& t) { PatchFileBytes(t.Dat(), testing::FieldDescOffset(testing::kRepQty) + fdComputed, {1}); }},
            {"text length byte of a field's description",
             [](T& t) { PatchFileBytes(t.Dat(), testing::FieldDescOffset(testing::kRepQty) + fdDescription, {200}); }},
            {"text length byte of a field's default",
             [](T& t) { PatchFileBytes(t.Dat(), testing::FieldDescOffset(testing::kRepQty) + fdDefaultValue, {120}); }},
            {"index free chain into a page of another index",
             [](T& t) {
                 // The chain now starts at the root page of another index, a page in use. Taking a
                 // page from this chain for new keys would overwrite that index.
                 t.SetInt32(t.Idx(), t.IndexDescOffset(testing::kRepQtyIndex, kIdxDescFirstFreeOfs),
                            t.IndexRoot(testing::kRepNameCodeIndex));
             }},
            {"two index free chains crossed",
             [](T& t) {
                 // A free page, as a freed page is written, that both indexes' chains reach.
                 const int32_t page = static_cast<int32_t>(ReadFileBytes(t.Idx()).size() / kIndexPageSize);
                 // The page number taken above is the file length in pages. Since the header
                 // counts as page 0, that is the number the page appended here gets: a file of 10
                 // pages has pages 0 to 9, and the new one is page 10.
                 std::vector<uint8_t> image(kIndexPageSize, 0);
                 // The first byte of a page holds its kind; the rest of the image stays zero.
                 image[0] = pkLeaf;
                 std::vector<uint8_t> file = ReadFileBytes(t.Idx());
                 file.insert(file.end(), image.begin(), image.end());
                 WriteFileBytes(t.Idx(), file);
                 // The header's next page number has to move past the appended page. Otherwise the
                 // page would lie outside the range the header accounts for, and the case would
                 // test that instead of the crossed chains.
                 t.SetInt32(t.Idx(), kIdxNextPageOfs, page + 1);
                 t.SetInt32(t.Idx(), t.IndexDescOffset(testing::kRepQtyIndex, kIdxDescFirstFreeOfs), page);
                 t.SetInt32(t.Idx(), t.IndexDescOffset(testing::kRepNameCodeIndex, kIdxDescFirstFreeOfs), page);
             }},
            {"key compression of the unique index past the last",
             [](T& t) {
                 PatchFileBytes(t.Idx(), t.IndexDescOffset(testing::kRepNameCodeIndex, kIdxDescCompressionOfs), {7});
             }},
            {"free BLOB block without its free mark",
             [](T& t) { t.SetInt32(t.Blb(), BlockOffset(t.FirstFreeBlock()) + kBlockIdOfs, 7); }},
            {"second free BLOB block without its free mark",
             [](T& t) {
                 // Follows the chain by one link: the next field of the first free block holds the
                 // number of the second.
                 const int32_t second =
                     LoadLE<int32_t>(ReadFileBytes(t.Blb()).data() + BlockOffset(t.FirstFreeBlock()) + kBlockNextOfs);
                 // A failed assertion leaves only this lambda. It keeps 0 out of BlockOffset, and
                 // the calling test goes on with its next steps.
                 ASSERT_NE(second, 0);
                 // A length of 900 is more than a 512-byte block can hold.
                 t.SetInt32(t.Blb(), BlockOffset(second) + kBlockLengthOfs, 900);
             }},
            {"free chain of the BLOB file lost", [](T& t) { t.SetInt32(t.Blb(), kBlobHdrFirstFreeOfs, 0); }},
            {"data file cut after its last live record",
             [](T& t) { t.CutFile(t.Dat(), t.DataStart() + 57 * t.RecordSize()); }},
        };
    }

    // Contents of the three files as SetUp left them. Some damages also take the original file
    // length from here.
    std::vector<uint8_t> dat, idx, blb;
};

// Verification must report each damage and leave all three files byte for byte as they were,
// whether it is started through the driver or through the command line.
TEST_F(DamagedTableTest, VerificationWritesNothing) {
    using T = DamagedTableTest;
    std::vector<Damage> damages = Damages();
    // These damages are added for verification only; the test that repairs and edits runs
    // Damages() alone. Several of them destroy records or blocks, so a complete table could not be
    // expected back.
    const std::vector<Damage> more = {
        {"index file cut in the middle of a page",
         [](T& t) { t.CutFile(t.Idx(), static_cast<int64_t>(t.idx.size()) - kIndexPageSize / 3); }},
        {"index file cut to half its header", [](T& t) { t.CutFile(t.Idx(), kIndexHeaderSize / 2); }},
        {"index file header zeroed", [](T& t) { t.ZeroIndexPage(0); }},
        {"record count of the index file out of range", [](T& t) { t.SetInt32(t.Idx(), kIdxRecordCountOfs, -5); }},
        {"data file cut in the middle of a record",
         [](T& t) { t.CutFile(t.Dat(), t.DataStart() + 30 * t.RecordSize() + 7); }},
        {"BLOB file cut in the middle of a block",
         [](T& t) { t.CutFile(t.Blb(), static_cast<int64_t>(t.blb.size()) - 100); }},
        {"record id zeroed", [](T& t) { t.SetInt32(t.Dat(), t.DataStart() + 2 * t.RecordSize() + kRecordIdOffset, 0); }},
        {"field name blank", [](T& t) { PatchFileBytes(t.Dat(), testing::FieldDescOffset(testing::kRepQty) + fdName, {0}); }},
        {"BLOB block size too small", [](T& t) { t.SetInt32(t.Dat(), dhBlobBlockSize, 40); }},
        {"leaf page of the unique index garbled",
         [](T& t) {
             // The first 20 bytes of the page are left alone, so its kind byte is still valid and
             // the damage shows only in what follows.
             std::vector<uint8_t> junk(kIndexPageSize - 20);
             // A fixed pattern instead of random bytes, so that a failure can be repeated: 11, 48,
             // 85 and so on, wrapping at 256, which makes the eighth byte 270 - 256 = 14.
             for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
             PatchFileBytes(t.Idx(), int64_t{t.IndexRoot(testing::kRepNameCodeIndex)} * kIndexPageSize + 20, junk);
         }},
        {"page kind of the primary root out of range",
         [](T& t) { PatchFileBytes(t.Idx(), int64_t{t.IndexRoot(0)} * kIndexPageSize, {9}); }},
        {"BLOB file missing", [](T& t) { std::filesystem::remove(t.Blb()); }},
        {"BLOB file of no bytes", [](T& t) { WriteFileBytes(t.Blb(), {}); }},
        {"BLOB block size negative", [](T& t) { t.SetInt32(t.Dat(), dhBlobBlockSize, -512); }},
        {"links of a BLOB chain garbled",
         [](T& t) { t.SetInt32(t.Blb(), BlockOffset(2) + kBlockNextOfs, 77777); }},
    };
    damages.insert(damages.end(), more.begin(), more.end());
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Restore();
        d.apply(*this);
        // The comparison is made with the damaged files, not with the snapshots: a verification
        // that quietly mended something would fail here too.
        const std::vector<std::vector<uint8_t>> damaged = Files();
        // Files() reads a missing file as no bytes, the same as an empty one. Only these flags
        // reveal a verification that creates an empty file in place of a missing one.
        const bool indexThere = dir.Has("T.IDX"), blobThere = dir.Has("T.BLB");
        // Both ways run on the same damaged files without a Restore between them, so the second
        // one relies on the first having written nothing.
        for (const bool command : {false, true}) {
            SCOPED_TRACE(command ? "tablerepair --verify" : "driver");
            if (command) {
                std::istringstream in;
                std::ostringstream out, err;
                // The command must end with exit code 1 for each of these damages; its output is
                // added to the message when it does not.
                EXPECT_EQ(RunTableRepair({"--verify", dir.Path, "T"}, in, out, err), 1) << out.str() << err.str();
            } else {
                testing::RepairRun verify;
                ASSERT_NO_THROW(verify = Run(true));
                EXPECT_FALSE(verify.Intact);
            }
            EXPECT_EQ(dir.Has("T.IDX"), indexThere);
            EXPECT_EQ(dir.Has("T.BLB"), blobThere);
            const std::vector<std::vector<uint8_t>> after = Files();
            EXPECT_TRUE(after[0] == damaged[0]) << "data file changed";
            EXPECT_TRUE(after[1] == damaged[1]) << "index file changed";
            EXPECT_TRUE(after[2] == damaged[2]) << "BLOB file changed";
        }
    }
}

TEST_F(DamagedTableTest, RepairedTableTakesReadsAndEdits) {
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.what);
        // The order matters: undamaged files first, then one damage, then the repair, and only
        // then the reads and edits, which need a table that opens.
        Restore();
        d.apply(*this);
        testing::RepairRun repair;
        ASSERT_NO_THROW(repair = Run(false));
        EXPECT_FALSE(repair.Intact);
        // When the index descriptions are gone the repair has nothing to rebuild the secondary
        // indexes from, so the lookups by key are left out and the rest is still exercised.
        EXPECT_NO_THROW(Exercise(!d.indexesLost));
    }
}

TEST_F(FaultInjectionTest, RepairKeepsWhatTheDamageDidNotReach) {
    Fill(kRecords);
    // The reference for all cases, keyed by record number, taken while the table is still
    // undamaged.
    const std::map<int32_t, DumpedRecord> before = Dump();
    ASSERT_EQ(before.size(), static_cast<size_t>(kRecords));
    const std::vector<uint8_t> dat = ReadFileBytes(Dat()), idx = ReadFileBytes(Idx()), blb = ReadFileBytes(Blb());

    // With both limits at 0 a case demands that every record comes back equal in all compared
    // parts. The limits loosen this only from the given record number on.
    struct Case {
        const char* what;
        std::function<void(FaultInjectionTest&)> damage;
        // Records from this number on may be gone; 0: none.
        int32_t lostFrom = 0;
        // Memos of records from this number on may be cut short; 0: none.
        int32_t shortenedFrom = 0;
        // The damage took the index descriptions: records are kept, their keys are not looked for.
        bool indexesLost = false;
    };
    const std::vector<Case> cases = {
        {"root page of the unique index zeroed",
         [](FaultInjectionTest& t) { t.ZeroIndexPage(t.IndexRoot(testing::kRepNameCodeIndex)); }},
        {"root page of the primary index zeroed", [](FaultInjectionTest& t) { t.ZeroIndexPage(t.IndexRoot(0)); }},
        {"last page of the index file zeroed",
         [](FaultInjectionTest& t) {
             // The quotient counts the header as a page, so the last page is one less: 10 pages
             // give page 9. This relies on header and pages being of the same size.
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
             // Counts the whole blocks, then keeps three quarters of them and 100 bytes of the
             // next: of 10 blocks, 7 remain and the eighth is torn. Any record's memo may have
             // blocks in the lost part, so the case sets the shortened limit to 1.
             const int64_t blocks = (static_cast<int64_t>(ReadFileBytes(t.Blb()).size()) - kBlobHeaderSize) / 512;
             t.CutFile(t.Blb(), kBlobHeaderSize + (blocks * 3 / 4) * 512 + 100);
         },
         0, 1},
        {"BLOB block size one past the blocks' (a flipped bit)",
         [](FaultInjectionTest& t) { t.SetInt32(t.Dat(), dhBlobBlockSize, 513); }},
        {"key field of the unique index garbled",
         [](FaultInjectionTest& t) {
             // Field numbers take two bytes each, low byte first, so this puts 99 in the first key
             // field. The keys are still looked for afterwards, so the repair has to restore the
             // right field.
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
         [](FaultInjectionTest& t) {
             // The index file now claims a single record, while the data file holds 2000.
             PatchFileBytes(t.Idx(), kIdxRecordCountOfs, {1, 0, 0, 0});
         }},
        {"index file cut to its header", [](FaultInjectionTest& t) { t.CutFile(t.Idx(), kIndexHeaderSize); }},
        {"index file cut in the middle of a page",
         [](FaultInjectionTest& t) {
             // Counts the pages behind the header. Half of them and a third of the next stay: of 9
             // pages, 4 remain and the fifth is torn. The header with the descriptions survives,
             // so the keys must be found again.
             const int64_t pages = (static_cast<int64_t>(ReadFileBytes(t.Idx()).size()) - kIndexHeaderSize) /
                                   kIndexPageSize;
             t.CutFile(t.Idx(), kIndexHeaderSize + (pages / 2) * kIndexPageSize + kIndexPageSize / 3);
         }},
        {"index file header zeroed", [](FaultInjectionTest& t) { t.ZeroIndexPage(0); }, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteFileBytes(Dat(), dat);
        WriteFileBytes(Idx(), idx);
        WriteFileBytes(Blb(), blb);
        k.damage(*this);
        testing::RepairRun repair;
        ASSERT_NO_THROW(repair = Run(false));
        // Intact tells what the run found, not what it leaves behind: it is false for this repair
        // and must be true for the verification that follows it.
        EXPECT_FALSE(repair.Intact);
        std::map<int32_t, DumpedRecord> after;
        ASSERT_NO_THROW(after = Dump(!k.indexesLost));
        for (const auto& [recordNo, record] : before) {
            // The cut leaves 1500 whole records and half of the next, so records 1501 to 2000 must
            // be absent; a half record brought back with made-up content would fail here.
            if (k.lostFrom != 0 && recordNo >= k.lostFrom) {
                EXPECT_EQ(after.count(recordNo), 0u) << recordNo;
                continue;
            }
            // This has to stop the test, because at() below throws for a record that is missing.
            ASSERT_EQ(after.count(recordNo), 1u) << recordNo;
            const DumpedRecord& now = after.at(recordNo);
            if (k.shortenedFrom != 0 && recordNo >= k.shortenedFrom) {
                EXPECT_EQ(now.Id, record.Id);
                // The memo may have lost its end but must not contain anything foreign. If it was
                // abcdef, then abc or an empty text passes, while abx fails, and so does a text
                // longer than the original.
                EXPECT_EQ(record.Notes.substr(0, now.Notes.size()), now.Notes) << recordNo;
                continue;
            }
            EXPECT_EQ(now, record) << recordNo;
        }
        // A second run, which only verifies, shows that the repair left nothing behind that it
        // would itself object to.
        const testing::RepairRun again = Run(true);
        EXPECT_TRUE(again.Intact);
        // A run without findings logs exactly two lines, so a single extra line gives away a
        // complaint even if the table is called intact.
        EXPECT_EQ(again.Lines.size(), 2u);
    }
}

}  // namespace
}  // namespace kavori

namespace kavori {
namespace {

// Header damage that the repair mends instead of refusing the table.
TEST_F(DamagedTableTest, HeaderDamageIsMended) {
    using T = DamagedTableTest;
    struct Mend {
        Damage damage;
        // A line the repair logs ("" none looked for); <BLB> stands for the BLOB file's path.
        std::string line;
    };
    // The expected lines are compared whole, so each must carry the very number that its damage
    // writes. The primary index has no name, which is why its line has nothing between the word
    // index and the comma.
    const std::vector<Mend> damages = {
        {{"key field count of the unique index",
          [](T& t) {
              PatchFileBytes(t.Idx(), t.IndexDescOffset(testing::kRepNameCodeIndex, kIdxDescFieldCountOfs), {5});
          }},
         "Invalid key field count of 5 for index NameCode, error fixed"},
        {{"key field count of the unique index past the key fields",
          [](T& t) {
              PatchFileBytes(t.Idx(), t.IndexDescOffset(testing::kRepNameCodeIndex, kIdxDescFieldCountOfs), {200});
          }},
         "Invalid key field count of 200 for index NameCode, error fixed"},
        {{"a field number past the end of the unique index's key fields",
          [](T& t) {
              // Each field number takes two bytes, so 2 * 5 reaches the sixth entry, behind the
              // fields the index really uses. The bytes 2, 0 make field number 2, the one the
              // expected line names.
              PatchFileBytes(t.Idx(), t.IndexDescOffset(testing::kRepNameCodeIndex, kIdxDescFieldNumbersOfs + 2 * 5),
                             {2, 0});
          }},
         "Invalid field number 2 in index NameCode, error fixed and field removed from index"},
        {{"key field count of the primary index",
          [](T& t) { PatchFileBytes(t.Idx(), t.IndexDescOffset(0, kIdxDescFieldCountOfs), {3}); }},
         "Invalid key field count of 3 for index , error fixed"},
        {{"key field count of the full-text index",
          [](T& t) { PatchFileBytes(t.Idx(), t.IndexDescOffset(kFullTextIndex, kIdxDescFieldCountOfs), {9}); }},
         "Invalid key field count of 9 for index Words, error fixed"},
        {{"field count of the data header zero",
          [](T& t) {
              // With a count of zero the header no longer tells where the records begin:
              // DataStart() would now return kDataHeaderSize alone, as if there were no field
              // descriptions.
              PatchFileBytes(t.Dat(), dhFieldCount, {0, 0});
          }},
         "Invalid field count of 0 in table header, error fixed"},
        {{"BLOB file missing", [](T& t) { std::filesystem::remove(t.Blb()); }}, "Missing BLOB file <BLB>, error fixed"},
        {{"BLOB file of no bytes", [](T& t) { WriteFileBytes(t.Blb(), {}); }},
         "Invalid BLOB file header in <BLB>, error fixed"},
        {{"BLOB block size too small", [](T& t) { t.SetInt32(t.Dat(), dhBlobBlockSize, 10); }},
         "Invalid BLOB block size of 10 in table header, error fixed"},
        {{"BLOB block size too large", [](T& t) { t.SetInt32(t.Dat(), dhBlobBlockSize, 70000); }},
         "Invalid BLOB block size of 70000 in table header, error fixed"},
    };
    for (const Mend& m : damages) {
        const Damage& d = m.damage;
        SCOPED_TRACE(d.what);
        Restore();
        d.apply(*this);
        testing::RepairRun repair;
        // A refusal by the engine is recorded as a failure of this case, and the loop goes on with
        // the others instead of ending the test.
        try {
            repair = Run(false);
        } catch (const EKAVORIEngineError& e) {
            ADD_FAILURE() << "repair refused: " << e.what();
            continue;
        }
        EXPECT_FALSE(repair.Intact);
        // Besides logging the expected line, the repair must not give up on any other finding.
        for (const std::string& line : repair.Lines) EXPECT_EQ(line.find("cannot be fixed"), std::string::npos) << line;
        std::string expected = m.line;
        // The path depends on the test's directory, so it is filled in at run time. The 5 is the
        // length of the placeholder; lines without it stay as they are.
        if (const size_t at = expected.find("<BLB>"); at != std::string::npos) expected.replace(at, 5, Blb());
        // One equal line among those logged is enough, since a damage can lead to further
        // findings.
        EXPECT_THAT(repair.Lines, ::testing::Contains(expected));
        EXPECT_NO_THROW(Exercise());
    }
}

}  // namespace
}  // namespace kavori
