// The header and descriptor checks of the three files, seen through the driver's log: each damage
// gives its lines in verify mode (nothing changed on disk) and its repair lines in repair mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/index_file.h"
#include "tests/rebuild/repair_test_support.h"

namespace kavori {
namespace {

using testing::FieldDescOffset;
using testing::MakeField;
using testing::PatchFileBytes;
using testing::ReadFileBytes;
using testing::Framed;
using testing::kCompleted;
using testing::kStarted;
using testing::RepairRun;
using testing::RepairTest;
using testing::WriteFileBytes;

// Works on table T with three records, which a case damages by writing into its files directly.
// The members are public because the cases call them through a `VerifyHeadersTest&`, which a
// derived test class may not do with protected ones.
class VerifyHeadersTest : public RepairTest {
public:
    void SetUp() override {
        RepairTest::SetUp();
        Fill(3);
    }
    // Overwrites the whole 31-byte name slot: a length byte, then the characters, then zeros, so
    // nothing of the old name is left behind. `name` may have at most 30 characters, and an empty
    // one gives length 0. Positions count from 1.
    void PatchName(int position, const std::string& name) {
        std::vector<uint8_t> slot(31, 0);
        slot[0] = static_cast<uint8_t>(name.size());
        std::copy(name.begin(), name.end(), slot.begin() + 1);
        PatchFileBytes(Dat(), FieldDescOffset(position) + fdName, slot);
    }
    // Reads the file anew and takes as many characters as the length byte says, so it shows what a
    // repair left on disk.
    std::string StoredName(int position) {
        const std::vector<uint8_t> bytes = ReadFileBytes(Dat());
        const uint8_t* d = bytes.data() + FieldDescOffset(position);
        return std::string(reinterpret_cast<const char*>(d + fdName + 1), d[fdName]);
    }
};

TEST_F(VerifyHeadersTest, IntactTableLogsOnlyItsStartAndEnd) {
    const std::vector<uint8_t> dat = ReadFileBytes(Dat()), idx = ReadFileBytes(Idx()), blb = ReadFileBytes(Blb());
    struct Case {
        bool verifyOnly;
        bool force;
        const char* mode;
    };
    // Verify mode comes first, while the files still hold the bytes saved above; after a repair
    // they are not compared.
    for (const Case& k : {Case{true, false, "Verification"}, Case{false, false, "Repair"}, Case{false, true, "Repair"}}) {
        SCOPED_TRACE(std::string(k.mode) + (k.force ? " forced" : ""));
        const RepairRun run = Run(k.verifyOnly, k.force);
        EXPECT_TRUE(run.Intact);
        // `Framed` puts the start and end lines around the given ones, so an empty list means
        // these two alone.
        EXPECT_EQ(run.Lines, Framed(k.mode, {}));
        if (k.verifyOnly) {
            EXPECT_EQ(ReadFileBytes(Dat()), dat);
            EXPECT_EQ(ReadFileBytes(Idx()), idx);
            EXPECT_EQ(ReadFileBytes(Blb()), blb);
        }
    }
    // Checked after all three runs: even the forced repair of an intact table makes no copies.
    EXPECT_FALSE(dir.Has("T.DBK"));
    EXPECT_FALSE(dir.Has("T.IBK"));
    EXPECT_EQ(Dump().size(), 3u);
}

// The BLOB block size of the data header: 0 stands for 512; one no BLOB file can have (up to 18,
// above 65,535, negative) is reported and set back to the size the BLOB file's blocks fit; from 19
// to 63 the BLOB checks are left out (no line, the answer false). Of the BLOB file a repair that
// mended the size changes only the change counter.
TEST_F(VerifyHeadersTest, SmallBlobBlockSizeLeavesTheBlobFileAlone) {
    const std::vector<uint8_t> dat = ReadFileBytes(Dat()), blb = ReadFileBytes(Blb());
    struct Case {
        int32_t blockSize;
        // The answer expected in both modes. It tells what the run found, so it is false for a
        // repair too, even one that mends the size.
        bool intact;
        // Whether the size is reported and set back. With 19 and 63 both flags are false: the run
        // answers false without a line to explain it.
        bool mended;
    };
    for (const Case& k : {Case{0, true, false}, Case{1, false, true}, Case{18, false, true}, Case{-512, false, true},
                          Case{70000, false, true}, Case{19, false, false}, Case{63, false, false}}) {
        for (const bool verifyOnly : {true, false}) {
            SCOPED_TRACE(std::to_string(k.blockSize) + (verifyOnly ? " verify" : " repair"));
            // The repair before this may have changed both files, so each run starts from the
            // saved bytes.
            WriteFileBytes(Dat(), dat);
            WriteFileBytes(Blb(), blb);
            std::vector<uint8_t> size(4);
            // Stored as a signed little-endian number: -512 becomes 00 FE FF FF.
            StoreLE<int32_t>(size.data(), k.blockSize);
            PatchFileBytes(Dat(), dhBlobBlockSize, size);
            RepairRun run;
            ASSERT_NO_THROW(run = Run(verifyOnly));
            EXPECT_EQ(run.Intact, k.intact);
            std::vector<std::string> lines;
            if (k.mended) {
                lines.push_back("Invalid BLOB block size of " + std::to_string(k.blockSize) + " in table header" +
                                (verifyOnly ? "" : ", error fixed"));
            }
            EXPECT_EQ(run.Lines, Framed(verifyOnly ? "Verification" : "Repair", lines));
            if (!k.intact) {
                const std::vector<uint8_t> after = ReadFileBytes(Blb());
                // The first byte to compare. After a repair that mended the size, the comparison
                // starts behind the four-byte change counter; otherwise it covers the whole file
                // from 0.
                const size_t kept = k.mended && !verifyOnly ? kBlobHdrChangeCounterOfs + 4 : 0;
                // `std::equal` below reads `blb` for as long as `after` is, so the sizes must
                // match before it runs.
                ASSERT_EQ(after.size(), blb.size());
                EXPECT_TRUE(std::equal(after.begin() + kept, after.end(), blb.begin() + kept));
            }
            if (k.mended && !verifyOnly) {
                // Once mended, the table verifies as intact and its three records can be read. The
                // sizes 19 to 63 are left out, as a repair does not change them.
                EXPECT_TRUE(Run(true).Intact);
                EXPECT_EQ(Dump().size(), 3u);
            }
        }
    }
}

// A data header that leaves the BLOB file closed at the open (a block size no BLOB file can have,
// or no BLOB fields counted) and a damaged BLOB header at once: the one repair mends the data
// header, checks the BLOB header with it and keeps every record's memo; the BLOB file is copied
// first as it lay on disk.
TEST_F(VerifyHeadersTest, ADataHeaderThatClosedTheBlobFileAndABlobHeaderAreMendedInOneRepair) {
    struct Case {
        const char* what;
        std::function<void(VerifyHeadersTest&)> damage;
        std::string dataLine;
    };
    std::vector<uint8_t> size(4);
    // The bytes are 00 02 00 BC: 512 with its top byte overwritten, which also sets the sign bit
    // and makes the number negative.
    StoreLE<int32_t>(size.data(), -1140850176);
    const std::vector<Case> cases = {
        {"block size", [&](VerifyHeadersTest& t) { PatchFileBytes(t.Dat(), dhBlobBlockSize, size); },
         "Invalid BLOB block size of -1140850176 in table header, error fixed"},
        {"BLOB field count",
         [](VerifyHeadersTest& t) {
             PatchFileBytes(t.Dat(), dhBlobFieldCount, {0, 0});
         },
         "Invalid BLOB field count in table header, error fixed"},
    };
    // Taken from the intact table, to show at the end that the repair lost no record and no memo.
    const auto before = Dump();
    const TTableFiles intact = SaveFiles();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RestoreFiles(intact);
        k.damage(*this);
        // The second damage, the same for both cases: the bytes read as 1 + 1 * 256 = 257 blocks.
        PatchFileBytes(Blb(), kBlobHdrNextBlockOfs, {1, 1, 0, 0});
        // Read once both damages are in place, so that the copy T.BBK can be checked against the
        // file as the repair found it.
        const std::vector<uint8_t> damagedBlb = ReadFileBytes(Blb());
        RepairRun run;
        ASSERT_NO_THROW(run = Run(false));
        EXPECT_FALSE(run.Intact);
        // The order matters: the data header is mended first, and with it the BLOB header can be
        // checked in the same run.
        EXPECT_EQ(run.Lines, Framed("Repair", {k.dataLine, "Physical BLOB block count not correct, error fixed"}));
        EXPECT_EQ(ReadFileBytes(dir.File("T.BBK")), damagedBlb);
        // A further verification finds nothing, so no second repair is needed.
        EXPECT_TRUE(Run(true).Intact);
        EXPECT_EQ(Dump(), before);
    }
}

// Each damage: the verify lines, the repair lines, and what the repaired files hold.
TEST_F(VerifyHeadersTest, DamagedHeadersAreReportedAndMended) {
    // One row of the table: a damage, what both modes log for it, and a look at the repaired
    // files. The two lists are written out in full because a repair does not log the verify lines
    // with an ending added in every case; see the duplicate name.
    struct Case {
        const char* what;
        // Gets the fixture as an argument, since the table of cases is built once and each damage
        // is applied later, to freshly restored files.
        std::function<void(VerifyHeadersTest&)> damage;
        std::vector<std::string> verifyLines;
        std::vector<std::string> repairLines;
        std::function<void(VerifyHeadersTest&)> check;
    };
    const std::vector<Case> cases = {
        {"name beginning with a digit",
         [](VerifyHeadersTest& t) { t.PatchName(2, "9abc"); },
         {"Invalid field name (first character) for field 9abc in table header"},
         {"Invalid field name (first character) for field 9abc in table header, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.StoredName(2), "_9abc"); }},
        {"blank name",
         [](VerifyHeadersTest& t) { t.PatchName(3, ""); },
         {"Invalid field name (blank) for field # 3 in table header"},
         {"Invalid field name (blank) for field # 3 in table header, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.StoredName(3), "Repaired_Fld3"); }},
        {"name length past its slot (the padding after it)",
         [](VerifyHeadersTest& t) { PatchFileBytes(t.Dat(), FieldDescOffset(2) + fdName, {34}); },
         {"Invalid field name (too long) for field Name in table header"},
         {"Invalid field name (too long) for field Name in table header, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.StoredName(2), "Name"); }},
        {"two fields of one name",
         [](VerifyHeadersTest& t) { t.PatchName(5, "Name"); },
         {"Invalid field name (duplicate) for field Name in table header",
          "Invalid field name (duplicate) for field Name in table header"},
         {"Invalid field name (duplicate) for field Name in table header, error fixed"},
         [](VerifyHeadersTest& t) {
             // Verify mode changes nothing and so reports both fields. The repair renames field 2
             // by putting "_" and its number in front; field 5 is then the sole "Name" and gets no
             // line.
             EXPECT_EQ(t.StoredName(2), "_2Name");
             EXPECT_EQ(t.StoredName(5), "Name");
         }},
        {"half a record at the end",
         [](VerifyHeadersTest& t) {
             std::vector<uint8_t> bytes = ReadFileBytes(t.Dat());
             // Seven extra bytes are less than a record, so the file's length no longer fits a
             // whole number of records.
             bytes.resize(bytes.size() + 7, 0xAB);
             WriteFileBytes(t.Dat(), bytes);
         },
         {"Physical records not aligned on even record size boundaries"},
         {"Physical records not aligned on even record size boundaries, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.Dump().size(), 3u); }},
        {"data file version",
         [](VerifyHeadersTest& t) { PatchFileBytes(t.Dat(), dhVersion, {4}); },
         {"Invalid file version in table header"},
         {"Invalid file version in table header, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(ReadFileBytes(t.Dat())[dhVersion], 5); }},
        {"record count",
         [](VerifyHeadersTest& t) {
             // The header now says 9 where the file has three records.
             PatchFileBytes(t.Dat(), dhNextRecordNo, {9, 0, 0, 0});
         },
         {"Physical record count not correct"},
         {"Physical record count not correct, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.Dump().size(), 3u); }},
        {"BLOB field count",
         [](VerifyHeadersTest& t) {
             // The count takes two bytes. At 0 the header denies the BLOB field that the table
             // has.
             PatchFileBytes(t.Dat(), dhBlobFieldCount, {0, 0});
         },
         {"Invalid BLOB field count in table header"},
         {"Invalid BLOB field count in table header, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.Dump().size(), 3u); }},
        {"BLOB file version",
         [](VerifyHeadersTest& t) { PatchFileBytes(t.Blb(), kBlobHdrVersionOfs, {7}); },
         {"Invalid file version in BLOB header"},
         {"Invalid file version in BLOB header, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.Dump().size(), 3u); }},
        {"BLOB block count",
         [](VerifyHeadersTest& t) {
             PatchFileBytes(t.Blb(), kBlobHdrNextBlockOfs, {1, 1, 0, 0});
         },
         {"Physical BLOB block count not correct"},
         {"Physical BLOB block count not correct, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.Dump().size(), 3u); }},
        {"field marked as taking no room",
         [](VerifyHeadersTest& t) { PatchFileBytes(t.Dat(), FieldDescOffset(testing::kRepQty) + fdComputed, {1}); },
         {"Invalid field offset for field Qty in table header"},
         {"Invalid field offset for field Qty in table header, error fixed"},
         [](VerifyHeadersTest& t) {
             // The repair clears the mark itself, and the field gets its room in the record back.
             EXPECT_EQ(ReadFileBytes(t.Dat())[FieldDescOffset(testing::kRepQty) + fdComputed], 0);
             EXPECT_EQ(t.Dump().size(), 3u);
         }},
        {"description longer than its slot",
         [](VerifyHeadersTest& t) { PatchFileBytes(t.Dat(), FieldDescOffset(testing::kRepQty) + fdDescription, {51}); },
         {"Invalid description for field Qty in table header"},
         {"Invalid description for field Qty in table header, error fixed"},
         [](VerifyHeadersTest& t) {
             // A description with an impossible length is emptied, not cut to fit.
             EXPECT_EQ(ReadFileBytes(t.Dat())[FieldDescOffset(testing::kRepQty) + fdDescription], 0);
             EXPECT_EQ(t.Dump().size(), 3u);
         }},
        {"maximum longer than its slot, its text valid",
         [](VerifyHeadersTest& t) { PatchFileBytes(t.Dat(), FieldDescOffset(testing::kRepQty) + fdMaxValue, {60}); },
         {"Invalid maximum value for field Qty in table header"},
         {"Invalid maximum value for field Qty in table header, error fixed"},
         [](VerifyHeadersTest& t) { EXPECT_EQ(t.Dump().size(), 3u); }},
    };
    const TTableFiles intact = SaveFiles();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The repair of the case before has rewritten the files, so each damage starts from the
        // same intact set.
        RestoreFiles(intact);
        k.damage(*this);
        // Serves two comparisons: verify mode must leave these bytes as they are, and the repair's
        // copies must equal them.
        const std::vector<uint8_t> damaged = ReadFileBytes(Dat()), damagedIdx = ReadFileBytes(Idx()),
                                   damagedBlb = ReadFileBytes(Blb());
        // Goes before the repair on the same damage. As it writes nothing, the repair then meets
        // exactly what was verified.
        const RepairRun verify = Run(true);
        EXPECT_FALSE(verify.Intact);
        EXPECT_EQ(verify.Lines, Framed("Verification", k.verifyLines));
        EXPECT_EQ(ReadFileBytes(Dat()), damaged);
        EXPECT_EQ(ReadFileBytes(Idx()), damagedIdx);
        EXPECT_EQ(ReadFileBytes(Blb()), damagedBlb);

        const RepairRun repair = Run(false);
        // False although everything was mended: the answer describes the table as it was found.
        // The verification at the end shows its state afterwards.
        EXPECT_FALSE(repair.Intact);
        EXPECT_EQ(repair.Lines, Framed("Repair", k.repairLines));
        // The copies hold the files as they were before the repair.
        EXPECT_EQ(ReadFileBytes(dir.File("T.DBK")), damaged);
        EXPECT_EQ(ReadFileBytes(dir.File("T.BBK")), damagedBlb);
        k.check(*this);
        const RepairRun again = Run(true);
        EXPECT_TRUE(again.Intact);
        // No line remains, so the repair brought in no new damage while mending the old.
        EXPECT_EQ(again.Lines, Framed("Verification", {}));
    }
}

// A type no table has cannot be set back: the line says so and the answer stays false.
TEST_F(VerifyHeadersTest, UnknownFieldTypeCannotBeFixed) {
    // Writes a type number that no field type has; the log calls it "Unknown".
    PatchFileBytes(Dat(), FieldDescOffset(testing::kRepQty) + kFieldDescTypeOfs, {200});
    const std::string line = "Invalid field data type (Unknown) for field Qty in table header";
    const RepairRun verify = Run(true);
    EXPECT_FALSE(verify.Intact);
    // Looks for the one line and not for the exact log, leaving room for lines that follow from
    // the unknown type.
    EXPECT_THAT(verify.Lines, ::testing::Contains(line));
    const RepairRun repair = Run(false);
    EXPECT_FALSE(repair.Intact);
    EXPECT_THAT(repair.Lines, ::testing::Contains(line + ", error cannot be fixed"));
    // A second repair meets the same damage, as the first could not remove it.
    EXPECT_FALSE(Run(false).Intact);
}

// [ID, Big1 string(250), Big2 string(250), Name string(12), Code int32], a primary index on ID and
// a secondary "Wide" on Big1: room for keys of every size and for layouts that do not add up.
class WideTableTest : public RepairTest {
public:
    void SetUp() override {
        // Calls `DirectoryTest::SetUp` and passes over that of `RepairTest`, because this fixture
        // creates its own table T with other fields.
        DirectoryTest::SetUp();
        std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                               MakeField(2, "Big1", ftString, 0, 250),
                                               MakeField(3, "Big2", ftString, 0, 250),
                                               MakeField(4, "Name", ftString, 0, 12), MakeField(5, "Code", ftInt32)};
        testing::CreateCheckedTable(*db, "T", 0, fields,
                                    {testing::IndexDesc("", {1}, true), testing::IndexDesc("Wide", {2}, false)});
        TDataCursor c(db);
        c.SetTableName("T");
        // The table is filled through an exclusive cursor that is closed again, so that the runs
        // can open it exclusively themselves.
        c.SetExclusive(true);
        c.Open();
        for (int32_t i = 1; i <= 3; ++i) {
            std::vector<uint8_t> record(c.GetRecordSize(), 0);
            // 200 letters of one kind, b, c and d for the three records, so the keys of Wide are
            // long and differ from each other.
            const std::string big = std::string(200, static_cast<char>('a' + i));
            c.PutField(2, record.data(), false, false, big.c_str());
            // Field 1 is not put: ID is an autoinc field and stays zero in the buffer.
            c.PutField(3, record.data(), false, false, big.c_str());
            c.PutField(4, record.data(), false, false, "name");
            c.PutField(5, record.data(), false, false, &i);
            testing::LoadRecord(c, record);
        }
        c.Close(false);
    }
    // Runs on a cursor of its own. The log lines reach `run.Lines` through `CollectLine` during
    // the call, and the answer is stored when it returns. The cursor is named but not opened
    // first; the call works on the closed table.
    RepairRun RunPlain(bool verifyOnly) {
        RepairRun run;
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.SetLogHandler(&run, testing::CollectLine);
        run.Intact = c.VerifyOrRepairTable(verifyOnly, false, false, true, false);
        return run;
    }
    // Opens the table as any program does (its header checks included) and counts the records.
    int32_t OpenAndCount() {
        TDataCursor c(db);
        c.SetTableName("T");
        c.Open();
        const int32_t count = c.GetTableRecordCount();
        c.Close(false);
        return count;
    }
};

TEST_F(WideTableTest, KeyOfMoreThan522BytesRemovesTheIndex) {
    // Wide over Big1, Big2, Name and Code: 252 + 252 + 14 + 5 = 523 key bytes.
    const int64_t wide = kIdxDescriptorsOfs + 1 * kIndexDescSize;
    // A string takes its length and 2 bytes in a key, an int32 takes 4 and 1. Three fields would
    // give 252 + 252 + 14 = 518, still within 522; the fourth takes it over.
    PatchFileBytes(Idx(), wide + kIdxDescFieldCountOfs, {4});
    // The field numbers are stored in two bytes each, low byte first: 2, 3, 4, 5.
    PatchFileBytes(Idx(), wide + kIdxDescFieldNumbersOfs, {2, 0, 3, 0, 4, 0, 5, 0});
    const std::vector<uint8_t> idx = ReadFileBytes(Idx());
    const RepairRun verify = RunPlain(true);
    // Two lines come from one damage: the size itself, and the stored keys, which were built over
    // Big1 alone and no longer match the descriptor.
    EXPECT_EQ(verify.Lines, Framed("Verification", {"Invalid key size of 523 for index Wide",
                                                    "Indexes do not match record data and are invalid"}));
    EXPECT_EQ(ReadFileBytes(Idx()), idx);
    const RepairRun repair = RunPlain(false);
    EXPECT_FALSE(repair.Intact);
    EXPECT_EQ(repair.Lines,
              Framed("Repair", {"Invalid key size of 523 for index Wide, error fixed and index removed",
                                "Indexes do not match record data and are invalid, starting to fix indexes",
                                "Invalid indexes fixed"}));
    // Removing Wide brings the stored index count to 0, while the records are untouched, as the
    // count of 3 shows.
    EXPECT_EQ(ReadFileBytes(Idx())[kIdxIndexCountOfs], 0);
    EXPECT_EQ(OpenAndCount(), 3);
    EXPECT_TRUE(RunPlain(true).Intact);
}

TEST_F(WideTableTest, DeclaredSizeOffTheStoredLayoutIsSetBack) {
    // Changes the declared length alone, from 12 to 200. The field offsets still describe a Name
    // of 12, which lets the repair tell the right length.
    PatchFileBytes(Dat(), FieldDescOffset(4) + kFieldDescSizeOfs, {200});
    const std::vector<uint8_t> dat = ReadFileBytes(Dat());
    const RepairRun verify = RunPlain(true);
    EXPECT_EQ(verify.Lines, Framed("Verification", {"Invalid field length for field Name in table header (200)"}));
    EXPECT_EQ(ReadFileBytes(Dat()), dat);
    const RepairRun repair = RunPlain(false);
    EXPECT_EQ(repair.Lines,
              Framed("Repair", {"Invalid field length for field Name in table header (200), error fixed"}));
    EXPECT_EQ(ReadFileBytes(Dat())[FieldDescOffset(4) + kFieldDescSizeOfs], 12);
    // The header is what gets corrected; the records keep their size and place, so the file is as
    // long as before.
    EXPECT_EQ(ReadFileBytes(Dat()).size(), dat.size());
    EXPECT_EQ(OpenAndCount(), 3);
    EXPECT_TRUE(RunPlain(true).Intact);
}

TEST_F(WideTableTest, LayoutFittingNeitherWayChangesNothing) {
    PatchFileBytes(Dat(), FieldDescOffset(4) + kFieldDescSizeOfs, {200});
    // The bytes give 0x1234 = 4660 as the offset of Code, far beyond a record whose fields hold
    // some 520 bytes. With the offsets wrong too, they cannot settle the length of Name.
    PatchFileBytes(Dat(), FieldDescOffset(5) + kFieldDescOffsetOfs, {0x34, 0x12});
    const std::vector<uint8_t> dat = ReadFileBytes(Dat()), idx = ReadFileBytes(Idx());
    const RepairRun repair = RunPlain(false);
    EXPECT_FALSE(repair.Intact);
    // More than the start and end lines, so the loop below has at least one line to check.
    ASSERT_GT(repair.Lines.size(), 2u);
    EXPECT_EQ(repair.Lines.front(), "Repair" + kStarted);
    EXPECT_EQ(repair.Lines.back(), "Repair" + kCompleted);
    // Leaves out the first and the last line, which frame the log.
    for (size_t i = 1; i + 1 < repair.Lines.size(); ++i) {
        EXPECT_THAT(repair.Lines[i], ::testing::EndsWith(", error cannot be fixed"));
    }
    // A layout that cannot be settled is left as found in both files, and without a change to make
    // there is no copy of the data file either.
    EXPECT_EQ(ReadFileBytes(Dat()), dat);
    EXPECT_EQ(ReadFileBytes(Idx()), idx);
    EXPECT_FALSE(dir.Has("T.DBK"));
}

}  // namespace
}  // namespace kavori
