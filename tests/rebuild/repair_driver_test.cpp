// The verify-and-repair run as a whole: record ids, the index rebuild and its deleted duplicates,
// progress steps, the copies made before a repair, the command line and the remote request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/index_file.h"
#include "rebuild/verify/repair_command.h"
#include "tests/core/remote_test_support.h"
#include "tests/rebuild/repair_test_support.h"

namespace kavori {
namespace {

using testing::PatchFileBytes;
using testing::ReadFileBytes;
using testing::Framed;
using testing::RepairRun;
using testing::DumpedRecordEq;
using testing::RepairTest;

class RepairDriverTest : public RepairTest {
public:
    int64_t RecordOffset(int32_t recordNo) {
        const std::vector<uint8_t> dat = ReadFileBytes(Dat());
        const int64_t fields = LoadLE<uint16_t>(dat.data() + dhFieldCount);
        const int64_t size = LoadLE<uint16_t>(dat.data() + dhRecordSize);
        return kDataHeaderSize + fields * kDataFieldDescSize + (recordNo - 1) * size;
    }
    void SetId(int32_t recordNo, int32_t id) {
        std::vector<uint8_t> bytes(4);
        StoreLE<int32_t>(bytes.data(), id);
        PatchFileBytes(Dat(), RecordOffset(recordNo) + kRecordIdOffset, bytes);
    }
    // The table opened exclusively, on index `index`.
    std::unique_ptr<TDataCursor> OpenOnIndex(uint8_t index) {
        auto c = std::make_unique<TDataCursor>(db);
        c->SetTableName("T");
        c->SetExclusive(true);
        c->Open();
        c->SelectIndex(index);
        return c;
    }
    // Verify finds only the indexes wrong; the repair rebuilds them and every record stays.
    void ExpectIndexesRebuiltKeepingRecords(const std::map<int32_t, testing::DumpedRecord>& before) {
        const RepairRun verify = Run(true);
        EXPECT_EQ(verify.Lines, Framed("Verification", {"Indexes do not match record data and are invalid"}));
        Run(false);
        EXPECT_TRUE(Run(true).Intact);
        const auto after = Dump();
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [recordNo, record] : after) DumpedRecordEq(record, before.at(recordNo));
    }
    // The index file's descriptor field of a slot.
    void SetIndexDescInt32(uint8_t slot, size_t field, int32_t value) {
        std::vector<uint8_t> bytes(4);
        StoreLE<int32_t>(bytes.data(), value);
        PatchFileBytes(Idx(), kIdxDescriptorsOfs + slot * kIndexDescSize + field, bytes);
    }
};

TEST_F(RepairDriverTest, RecordIdsAreKeptOrGivenBack) {
    Fill(5);
    const auto before = Dump();
    const std::string invalid2 = "Logical record ID for physical record # 2 is invalid";
    const std::string invalid3 = "Logical record ID for physical record # 3 is invalid";
    const std::string indexesVerify = "Indexes do not match record data and are invalid";
    struct Case {
        const char* what;
        std::function<void(RepairDriverTest&)> damage;
        std::string invalidLine;
        std::vector<int32_t> ids;  // of records 1 to 5 after the repair
        bool rebuilt;              // the old indexes did not fit the ids given back
    };
    const std::vector<Case> cases = {
        {"id zeroed", [](RepairDriverTest& t) { t.SetId(2, 0); }, invalid2, {1, 2, 3, 4, 5}, false},
        {"later record takes an earlier id", [](RepairDriverTest& t) { t.SetId(3, 2); }, invalid3, {1, 2, 3, 4, 5}, false},
        {"earlier record takes a later id", [](RepairDriverTest& t) { t.SetId(2, 3); }, invalid2, {1, 2, 3, 4, 5}, false},
        {"id zeroed and its status index lost",
         [](RepairDriverTest& t) {
             t.SetId(2, 0);
             t.SetIndexDescInt32(kRecordStatusIndex, kIdxDescRootPageOfs, 0);
         },
         invalid2, {1, 6, 3, 4, 5}, true},
    };
    const std::vector<uint8_t> dat = ReadFileBytes(Dat()), idx = ReadFileBytes(Idx()), blb = ReadFileBytes(Blb());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        testing::WriteFileBytes(Dat(), dat);
        testing::WriteFileBytes(Idx(), idx);
        testing::WriteFileBytes(Blb(), blb);
        k.damage(*this);
        const std::vector<uint8_t> damaged = ReadFileBytes(Dat());
        const RepairRun verify = Run(true);
        EXPECT_FALSE(verify.Intact);
        EXPECT_EQ(verify.Lines, Framed("Verification", {k.invalidLine, indexesVerify}));
        EXPECT_EQ(ReadFileBytes(Dat()), damaged);

        const RepairRun repair = Run(false);
        EXPECT_FALSE(repair.Intact);
        std::vector<std::string> repairLines = {k.invalidLine + ", error fixed"};
        if (k.rebuilt) {
            repairLines.push_back(indexesVerify + ", starting to fix indexes");
            repairLines.push_back("Invalid indexes fixed");
        }
        EXPECT_EQ(repair.Lines, Framed("Repair", repairLines));
        EXPECT_EQ(ReadFileBytes(dir.File("T.DBK")), damaged);
        const auto after = Dump();
        ASSERT_EQ(after.size(), 5u);
        for (int32_t n = 1; n <= 5; ++n) {
            EXPECT_EQ(after.at(n).Id, k.ids[n - 1]) << "record " << n;
            DumpedRecordEq(after.at(n), before.at(n));
        }
        EXPECT_TRUE(Run(true).Intact);
    }
}

// Two free slots holding one id share a status key. The verification finds the index out of step
// with the slots; the repair's rebuild gives the later slot a new id above every id, so that the
// table verifies intact and appends may take both slots again.
TEST_F(RepairDriverTest, FreeSlotsSharingAnIdGetApartInTheRebuild) {
    Fill(22);
    DeleteSlots({2, 4});
    const auto before = Dump();
    SetId(4, 2);
    const std::string indexes = "Indexes do not match record data and are invalid";
    const RepairRun verify = Run(true);
    EXPECT_FALSE(verify.Intact);
    EXPECT_EQ(verify.Lines, Framed("Verification", {indexes}));
    const std::vector<uint8_t> damaged = ReadFileBytes(Dat());

    const RepairRun repair = Run(false);
    EXPECT_FALSE(repair.Intact);
    EXPECT_EQ(repair.Lines, Framed("Repair", {indexes + ", starting to fix indexes", "Invalid indexes fixed"}));
    // The slot's id is data: the files were copied first.
    EXPECT_EQ(ReadFileBytes(dir.File("T.DBK")), damaged);
    const std::vector<uint8_t> dat = ReadFileBytes(Dat());
    EXPECT_EQ(LoadLE<int32_t>(dat.data() + RecordOffset(2) + kRecordIdOffset), 2);
    EXPECT_EQ(LoadLE<int32_t>(dat.data() + RecordOffset(4) + kRecordIdOffset), 23);
    EXPECT_EQ(Dump(), before);
    EXPECT_TRUE(Run(true).Intact);
    Exercise();
}

// The copies a repair makes first are kept when an earlier run on the table was stopped half way
// (its note is there and no one holds it): they are then the only copies of the table as it was,
// and the partly mended files never go over them. Without that note the copies are made anew.
TEST_F(RepairDriverTest, CopiesOfAStoppedRepairAreKept) {
    Fill(5);
    const testing::RepairTest::TTableFiles sound = SaveFiles();
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    struct Case {
        const char* what;
        const char* note;  // nullptr: none
        bool indexCopy;    // T.IBK is there
        bool kept;
    };
    const Case cases[] = {
        {"no note: the copies of an earlier run are replaced", nullptr, true, false},
        {"the note of a stopped run", "repair\n", true, true},
        {"a note of something else", "other\n", true, false},
        {"the note, but a copy is gone", "repair\n", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        testing::WriteFileBytes(Dat(), sound.Dat);
        testing::WriteFileBytes(Idx(), sound.Idx);
        testing::WriteFileBytes(Blb(), sound.Blb);
        SetId(2, 0);
        const std::vector<uint8_t> damaged = ReadFileBytes(Dat());
        for (const char* copy : {"T.DBK", "T.IBK", "T.BBK"}) testing::WriteFileBytes(dir.File(copy), earlier);
        if (!k.indexCopy) std::filesystem::remove(dir.File("T.IBK"));
        std::filesystem::remove(dir.File("T.RPR"));
        if (k.note != nullptr)
            testing::WriteFileBytes(dir.File("T.RPR"), std::vector<uint8_t>(k.note, k.note + std::strlen(k.note)));

        // While the run changes the table its note is there, and held.
        struct TProbe {
            std::string Path;
            int Held = 0;
        } probe{dir.File("T.RPR")};
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(true);
        c.SetLogHandler(&probe, [](void* owner, TDataCursor*, const std::string&) {
            auto& p = *static_cast<TProbe*>(owner);
            THeldNote other;
            std::string text;
            if (std::filesystem::exists(p.Path) && !other.TakeOver(p.Path, text)) ++p.Held;
        });
        EXPECT_FALSE(c.VerifyOrRepairTable(false, false, true, true, false));
        EXPECT_GT(probe.Held, 0);
        EXPECT_EQ(ReadFileBytes(dir.File("T.DBK")), k.kept ? earlier : damaged);
        EXPECT_FALSE(dir.Has("T.RPR"));
        EXPECT_TRUE(Run(true).Intact);
    }
}

TEST_F(RepairDriverTest, LargestIdLeavesNoRoomIsWarned) {
    Fill(3);
    SetId(3, std::numeric_limits<int32_t>::max());
    const std::string warning = "Warning: record ID 2147483647 is in use, no record can be appended";
    const std::string autoInc = "Invalid next available record ID (auto-increment)";
    // The old status index links record 3 to id 3: the indexes no longer match.
    const std::string indexes = "Indexes do not match record data and are invalid";
    EXPECT_EQ(Run(true).Lines, Framed("Verification", {indexes, autoInc, warning}));
    EXPECT_EQ(Run(false).Lines, Framed("Repair", {indexes + ", starting to fix indexes", "Invalid indexes fixed",
                                                  autoInc + ", error fixed", warning}));
    const RepairRun again = Run(true);
    EXPECT_TRUE(again.Intact);
    EXPECT_EQ(again.Lines, Framed("Verification", {warning}));
    EXPECT_EQ(Dump().at(3).Id, std::numeric_limits<int32_t>::max());
}

TEST_F(RepairDriverTest, UniqueKeyTakenByALaterRecordDeletesThatRecord) {
    Fill(900);
    const auto before = Dump();
    // Record 812 gets the Name and Code of record 5.
    std::vector<uint8_t> dat = ReadFileBytes(Dat());
    const int64_t from = RecordOffset(5), to = RecordOffset(812);
    const int64_t nameOffset = 9;  // Name (13 bytes with its null byte) and Code (5 bytes) follow
    std::copy(dat.begin() + from + nameOffset, dat.begin() + from + nameOffset + 18, dat.begin() + to + nameOffset);
    testing::WriteFileBytes(Dat(), dat);
    const std::vector<uint8_t> idx = ReadFileBytes(Idx()), blb = ReadFileBytes(Blb());

    const RepairRun verify = Run(true);
    EXPECT_EQ(verify.Lines, Framed("Verification", {"Indexes do not match record data and are invalid"}));
    EXPECT_EQ(ReadFileBytes(Dat()), dat);

    const RepairRun repair = Run(false);
    EXPECT_FALSE(repair.Intact);
    EXPECT_EQ(repair.Lines,
              Framed("Repair", {"Indexes do not match record data and are invalid, starting to fix indexes",
                                "Error rebuilding index keys for physical record # 812, error fixed but physical "
                                "record deleted",
                                "Invalid indexes fixed"}));
    EXPECT_EQ(ReadFileBytes(dir.File("T.DBK")), dat);
    EXPECT_EQ(ReadFileBytes(dir.File("T.IBK")), idx);
    EXPECT_EQ(ReadFileBytes(dir.File("T.BBK")), blb);
    auto after = Dump();
    EXPECT_EQ(after.count(812), 0u);
    EXPECT_EQ(after.size(), 899u);
    for (const auto& [recordNo, record] : after) DumpedRecordEq(record, before.at(recordNo));
    EXPECT_TRUE(Run(true).Intact);
}

// A key no active record gives (a link to a deleted slot, past the file, or to a record that has
// its own key already) is found by walking each index: verify reports the indexes, the repair
// rebuilds them and the records stay.
class StrayKeyTest : public RepairDriverTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(StrayKeyTest, IsFoundAndTheIndexesRebuilt) {
    Fill(5);
    DeleteSlots({2});
    const auto before = Dump();
    {
        const std::unique_ptr<TDataCursor> c = OpenOnIndex(testing::kRepQtyIndex);
        std::vector<uint8_t> record(c->GetRecordSize(), 0);
        const int32_t qty = 7;
        c->PutField(testing::kRepQty, record.data(), false, false, &qty);
        TDataCursor::SetRecordId(999, record.data());
        uint8_t key[kKeyBufferSize] = {};
        c->BuildKey(record.data(), key, record.data());
        c->AddKey(key, GetParam());
        c->Close(false);
    }
    ExpectIndexesRebuiltKeepingRecords(before);
}

INSTANTIATE_TEST_SUITE_P(Links, StrayKeyTest, ::testing::Values(2, 4, 5000),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == 2 ? "DeletedSlot" : info.param == 4 ? "ActiveSlot" : "PastTheFile";
                         });

// A branch page's key count one short numbers the keys after it wrongly (a read by position
// lands on another record): verify walks the numbers, the repair rebuilds the index.
TEST_F(RepairDriverTest, ABranchCountThatMisnumbersTheKeysIsFound) {
    Fill(900);
    const auto before = Dump();
    {
        const std::unique_ptr<TDataCursor> c = OpenOnIndex(testing::kRepQtyIndex);
        TIndexFile& file = c->Table()->IndexFile();
        TPage* root = nullptr;
        ASSERT_TRUE(file.GetPage(*c, file.GetRootPageNo(testing::kRepQtyIndex), false, root));
        ASSERT_TRUE(root->KeepsCounts() && root->Count >= 2) << "ByQty has a branch root";
        root->SetEntryCount(1, root->GetEntryCount(1) - 1);
        file.ReleasePage(root);
        c->Close(false);
    }
    ExpectIndexesRebuiltKeepingRecords(before);
}

// The chain of deleted records linking to an active record, back to itself or out of the file:
// the next appends would fail. Verify reports it, the repair links the deleted records anew.
class FreeRecordChainTest : public RepairDriverTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FreeRecordChainTest, IsReportedAndLinkedAnew) {
    Fill(5);
    DeleteSlots({2, 4});
    const auto before = Dump();
    const int32_t head = LoadLE<int32_t>(ReadFileBytes(Dat()).data() + dhFirstFree);
    ASSERT_TRUE(head == 2 || head == 4);
    std::vector<uint8_t> link(4);
    StoreLE<int32_t>(link.data(), GetParam() == 0 ? head : GetParam());
    PatchFileBytes(Dat(), RecordOffset(head) + 1, link);

    const RepairRun verify = Run(true);
    EXPECT_EQ(verify.Lines, Framed("Verification", {"Invalid next free record pointer"}));
    const RepairRun repair = Run(false);
    EXPECT_EQ(repair.Lines, Framed("Repair", {"Invalid next free record pointer, error fixed"}));
    EXPECT_TRUE(Run(true).Intact);
    Fill(3, 6);
    const auto after = Dump();
    EXPECT_EQ(after.size(), before.size() + 3);
    for (const auto& [recordNo, record] : before) DumpedRecordEq(after.at(recordNo), record);
}

// Another deleted record's link is sound; an active record, the record itself (0 here) and a
// slot past the file are not.
INSTANTIATE_TEST_SUITE_P(Links, FreeRecordChainTest, ::testing::Values(3, 0, 99),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == 3 ? "ActiveRecord" : info.param == 0 ? "Itself" : "PastTheFile";
                         });

TEST_F(RepairDriverTest, IndexOnlyRepairKeepsNoCopies) {
    Fill(5);
    SetIndexDescInt32(testing::kRepQtyIndex, kIdxDescRootPageOfs, 0);
    const RepairRun repair = Run(false);
    EXPECT_FALSE(repair.Intact);
    EXPECT_EQ(repair.Lines,
              Framed("Repair", {"Indexes do not match record data and are invalid, starting to fix indexes",
                                "Invalid indexes fixed"}));
    EXPECT_FALSE(dir.Has("T.DBK"));
    EXPECT_FALSE(dir.Has("T.IBK"));
    EXPECT_FALSE(dir.Has("T.BBK"));
    EXPECT_EQ(Dump().size(), 5u);
}

TEST_F(RepairDriverTest, UnreadableTextParametersAreWrittenAgain) {
    Fill(5);
    const int32_t page = LoadLE<int32_t>(ReadFileBytes(Idx()).data() + kIdxDescriptorsOfs +
                                         kFullTextIndex * kIndexDescSize + kIdxDescParamPageOfs);
    ASSERT_GT(page, 0);
    PatchFileBytes(Idx(), int64_t{page} * kIndexHeaderSize, std::vector<uint8_t>(kIndexHeaderSize, 0));
    const std::string line = "Invalid or corrupt text indexing parameters in index";
    const std::string indexes = "Indexes do not match record data and are invalid";
    const RepairRun verify = Run(true);
    EXPECT_FALSE(verify.Intact);
    EXPECT_EQ(verify.Lines, Framed("Verification", {line, indexes}));
    const RepairRun repair = Run(false);
    EXPECT_FALSE(repair.Intact);
    EXPECT_EQ(repair.Lines, Framed("Repair", {line + ", error fixed", indexes + ", starting to fix indexes",
                                              "Invalid indexes fixed"}));
    EXPECT_TRUE(Run(true).Intact);
    EXPECT_EQ(Dump().size(), 5u);
}

TEST_F(RepairDriverTest, StepsReportEveryFivePercent) {
    Fill(40);
    session.SetProgressSteps(20);
    auto percents = [](const RepairRun& run, const std::string& step) {
        std::vector<uint16_t> values;
        for (const auto& [text, percent] : run.Steps) {
            if (text == step) values.push_back(percent);
        }
        return values;
    };
    std::vector<uint16_t> expected;
    for (uint16_t p = 5; p <= 100; p += 5) expected.push_back(p);
    const RepairRun verify = Run(true);
    EXPECT_EQ(percents(verify, "Verifying headers"), (std::vector<uint16_t>{0, 100}));
    EXPECT_EQ(percents(verify, "Verifying record and BLOB data"), expected);
    const RepairRun forced = Run(false, true);
    EXPECT_TRUE(forced.Intact);
    EXPECT_EQ(forced.Lines, Framed("Repair", {}));
    // The verification a repair runs first logs nothing, but its progress goes on being reported.
    EXPECT_EQ(percents(forced, "Verifying record and BLOB data"), expected);
    EXPECT_EQ(forced.Steps.front().first, "Verifying headers");
    EXPECT_EQ(percents(forced, "Repairing record and BLOB data"), expected);
    EXPECT_EQ(percents(forced, "Rebuilding indexes"), expected);
}

TEST_F(RepairDriverTest, CommandLineExitStatus) {
    Fill(3);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string errorText;
    };
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(RunTableRepair({"--verify", dir.Path, "T"}, in, out, err), 0);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("Verification of table T completed"));
    SetId(2, 0);
    EXPECT_EQ(RunTableRepair({"--verify", dir.Path, "T"}, in, out, err), 1);
    EXPECT_EQ(RunTableRepair({dir.Path, "T"}, in, out, err), 1);
    EXPECT_EQ(RunTableRepair({dir.Path, "T"}, in, out, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(RunTableRepair({dir.Path, "Missing"}, in, out, err), 2);
    EXPECT_THAT(err.str(), ::testing::HasSubstr("error 11010"));
    EXPECT_EQ(RunTableRepair({"--bogus", dir.Path, "T"}, in, out, err), 2);
    EXPECT_EQ(RunTableRepair({dir.Path}, in, out, err), 2);
}

TEST_F(RepairDriverTest, RepairThatCannotWriteAFileChangesNothing) {
    Fill(5);
    // Damage that the repair would mend in all three files.
    SetId(2, 0);
    SetIndexDescInt32(testing::kRepQtyIndex, kIdxDescRootPageOfs, 0);
    std::vector<uint8_t> next(4);
    StoreLE<int32_t>(next.data(), 1);
    PatchFileBytes(Blb(), kBlobHdrNextBlockOfs, next);
    const std::vector<uint8_t> dat = ReadFileBytes(Dat()), idx = ReadFileBytes(Idx()), blb = ReadFileBytes(Blb());
    namespace fs = std::filesystem;
    for (const std::string& file : {Dat(), Idx(), Blb()}) {
        SCOPED_TRACE(file);
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(RunTableRepair({dir.Path, "T"}, in, out, err), 2);
        EXPECT_THAT(out.str(), ::testing::Not(::testing::HasSubstr("error fixed")));
        EXPECT_THAT(err.str(), ::testing::HasSubstr("error 11013"));
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadFileBytes(Dat()), dat);
        EXPECT_EQ(ReadFileBytes(Idx()), idx);
        EXPECT_EQ(ReadFileBytes(Blb()), blb);
        EXPECT_FALSE(dir.Has("T.DBK"));
        EXPECT_FALSE(dir.Has("T.IBK"));
        EXPECT_FALSE(dir.Has("T.BBK"));
    }
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(RunTableRepair({dir.Path, "T"}, in, out, err), 1);
    EXPECT_EQ(RunTableRepair({dir.Path, "T"}, in, out, err), 0);
    EXPECT_EQ(err.str(), "");
}
TEST_F(RepairDriverTest, EncryptedTableTakesItsPasswordFromStandardInputOrTheTerminal) {
    Fill(2);
    testing::CreateCheckedTable(*db, "E", 0,
                                {testing::MakeField(1, "ID", ftInt32, fstAutoInc),
                                 testing::MakeField(2, "Name", ftString, 0, 10)},
                                {testing::IndexDesc("", {1}, true)}, false, "Secret");
    const TAskPassword none;
    const TAskPassword terminal = [](const std::string& table) -> std::optional<std::string> {
        return table == "E" ? std::optional<std::string>("Secret") : std::nullopt;
    };
    const TAskPassword wrongTwice = [n = 0](const std::string&) mutable -> std::optional<std::string> {
        return ++n <= 2 ? "wrong" : "Secret";
    };
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string input;
        const TAskPassword& ask;
        int status;
    };
    const std::vector<Case> cases = {
        {"verify, password on standard input", {"--verify", "--password-stdin", dir.Path, "E"}, "Secret\n", none, 0},
        {"repair, password on standard input", {"--password-stdin", dir.Path, "E"}, "Secret\r\n", none, 0},
        {"a table without password first", {"--verify", "--password-stdin", dir.Path, "T", "E"}, "Secret\n", none, 0},
        {"wrong password on standard input", {"--verify", "--password-stdin", dir.Path, "E"}, "wrong\n", none, 2},
        {"no line on standard input", {"--verify", "--password-stdin", dir.Path, "E"}, "", none, 2},
        {"asked on the terminal", {"--verify", dir.Path, "E"}, "", terminal, 0},
        {"asked again after a wrong one", {dir.Path, "E"}, "", wrongTwice, 0},
        {"standard input is not read without the option", {"--verify", dir.Path, "E"}, "Secret\n", none, 2},
        {"never from the command line", {"--verify", "--password=Secret", dir.Path, "E"}, "", none, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::istringstream in(k.input);
        std::ostringstream out, err;
        EXPECT_EQ(RunTableRepair(k.arguments, in, out, err, k.ask), k.status) << err.str();
        if (k.status == 0) {
            EXPECT_THAT(out.str(), ::testing::HasSubstr("of table E completed"));
            EXPECT_EQ(err.str(), "");
        }
    }
    std::istringstream in("wrong\n");
    std::ostringstream out, err;
    EXPECT_EQ(RunTableRepair({"--verify", "--password-stdin", dir.Path, "E"}, in, out, err), 2);
    EXPECT_THAT(err.str(), ::testing::HasSubstr("E: error 10498"));
}

// Block numbers and links in the BLOB file.
class BlobChainTest : public RepairDriverTest {
public:
    int32_t FirstBlock(int32_t recordNo) {
        const std::vector<uint8_t> dat = ReadFileBytes(Dat());
        // The Notes slot: null byte, first block, BLOB id; Notes follows ID, Name, Code and Qty.
        return LoadLE<int32_t>(dat.data() + RecordOffset(recordNo) + 9 + 14 + 5 + 5 + 1);
    }
    static int64_t BlockOffset(int32_t block) { return kBlobHeaderSize + int64_t{block - 1} * 512; }
    int32_t NextBlock(int32_t block) {
        return LoadLE<int32_t>(ReadFileBytes(Blb()).data() + BlockOffset(block) + kBlockNextOfs);
    }
    void SetLink(int64_t offset, int32_t value) {
        std::vector<uint8_t> bytes(4);
        StoreLE<int32_t>(bytes.data(), value);
        PatchFileBytes(Blb(), offset, bytes);
    }
};

TEST_F(BlobChainTest, SecondBlockOfAnotherBlobCutsTheChain) {
    Fill(3);
    const auto before = Dump();
    // Record 1's chain goes on into the second block of record 2's.
    SetLink(BlockOffset(FirstBlock(1)) + kBlockNextOfs, NextBlock(FirstBlock(2)));
    const std::vector<uint8_t> blb = ReadFileBytes(Blb());
    // Record 1's own second block is left without a chain: it goes to the free chain.
    const std::vector<std::string> lines = {"Invalid intra-block pointer in BLOB file for physical record # 1",
                                            "BLOB size mismatch in BLOB file for physical record # 1",
                                            "Lost BLOB blocks not in free chain: 1"};
    // The words of the shortened memo no longer match the full-text index: it is rebuilt.
    const std::string indexes = "Indexes do not match record data and are invalid";
    const RepairRun verify = Run(true);
    EXPECT_EQ(verify.Lines, Framed("Verification", {lines[0], lines[1], lines[2], indexes}));
    EXPECT_EQ(ReadFileBytes(Blb()), blb);
    const RepairRun repair = Run(false);
    EXPECT_EQ(repair.Lines, Framed("Repair", {lines[0] + ", error fixed", lines[1] + ", error fixed",
                                              lines[2] + ", error fixed", indexes + ", starting to fix indexes",
                                              "Invalid indexes fixed"}));
    EXPECT_EQ(ReadFileBytes(dir.File("T.BBK")), blb);
    const auto after = Dump();
    EXPECT_EQ(after.at(1).Notes, before.at(1).Notes.substr(0, 512 - kBlockHeaderSize));
    EXPECT_EQ(after.at(2), before.at(2));
    EXPECT_EQ(after.at(3), before.at(3));
    EXPECT_TRUE(Run(true).Intact);
}

// Two records naming one chain (a record copied over another slot, or only its BLOB slot): the
// first record keeps the chain and the later one loses its reference, so that a change to either,
// or the deletion of the later one as a duplicate, leaves the other's BLOB whole.
class SharedChainTest : public BlobChainTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedChainTest, StaysWithTheFirstRecord) {
    const bool wholeRecord = GetParam();
    Fill(3);
    const auto before = Dump();
    // Record 3 takes record 2's bytes: all of them, or the Notes slot (null byte, first block, id).
    const int64_t from = wholeRecord ? 0 : 9 + 14 + 5 + 5;
    const int64_t length = wholeRecord ? RecordOffset(2) - RecordOffset(1) : 9;
    std::vector<uint8_t> dat = ReadFileBytes(Dat());
    std::copy_n(dat.begin() + RecordOffset(2) + from, length, dat.begin() + RecordOffset(3) + from);
    testing::WriteFileBytes(Dat(), dat);

    const RepairRun verify = Run(true);
    EXPECT_FALSE(verify.Intact);
    EXPECT_THAT(verify.Lines, ::testing::Contains("Invalid BLOB offset in BLOB file for physical record # 3"));
    Run(false);
    EXPECT_TRUE(Run(true).Intact);
    const auto after = Dump();
    DumpedRecordEq(after.at(1), before.at(1));
    DumpedRecordEq(after.at(2), before.at(2));
    if (wholeRecord) {
        EXPECT_EQ(after.count(3), 0u) << "a duplicate of record 2's unique key";
    } else {
        EXPECT_EQ(after.at(3).Notes, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, SharedChainTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "WholeRecord" : "BlobSlot";
});

TEST_F(BlobChainTest, FreeChainIntoAHeldBlockIsCut) {
    Fill(3);
    const auto before = Dump();
    // The header's first free block is the second block of record 3's chain.
    SetLink(kBlobHdrFirstFreeOfs, NextBlock(FirstBlock(3)));
    const RepairRun verify = Run(true);
    EXPECT_EQ(verify.Lines, Framed("Verification", {"Invalid free BLOB block pointer in header"}));
    const RepairRun repair = Run(false);
    EXPECT_EQ(repair.Lines, Framed("Repair", {"Invalid free BLOB block pointer in header, error fixed"}));
    EXPECT_TRUE(Run(true).Intact);
    // Later writes take new blocks and leave every old BLOB as it was.
    Fill(20, 4);
    const auto after = Dump();
    for (const auto& [recordNo, record] : before) EXPECT_EQ(after.at(recordNo), record);
}

TEST_F(BlobChainTest, LostBlocksGoBackToTheFreeChain) {
    Fill(3);
    const auto before = Dump();
    // Two blocks a writer appended and was killed before it linked them: one looks like the first
    // block of a BLOB no record has, one like a later block.
    std::vector<uint8_t> blb = ReadFileBytes(Blb());
    const auto blocks = static_cast<int32_t>((blb.size() - kBlobHeaderSize) / 512);
    std::vector<uint8_t> orphans(2 * 512, 'x');
    StoreLE<int32_t>(orphans.data() + kBlockPriorOfs, 0);
    StoreLE<int32_t>(orphans.data() + kBlockNextOfs, blocks + 2);
    StoreLE<uint16_t>(orphans.data() + kBlockUsedOfs, 512 - kBlockHeaderSize);
    StoreLE<int32_t>(orphans.data() + kBlockIdOfs, 99);
    StoreLE<int32_t>(orphans.data() + kBlockLengthOfs, 600);
    StoreLE<int32_t>(orphans.data() + 512 + kBlockPriorOfs, blocks + 1);
    StoreLE<int32_t>(orphans.data() + 512 + kBlockNextOfs, 0);
    StoreLE<uint16_t>(orphans.data() + 512 + kBlockUsedOfs, 106);
    StoreLE<int32_t>(orphans.data() + 512 + kBlockIdOfs, 99);
    blb.insert(blb.end(), orphans.begin(), orphans.end());
    StoreLE<int32_t>(blb.data() + kBlobHdrNextBlockOfs, blocks + 3);
    testing::WriteFileBytes(Blb(), blb);

    const std::string line = "Lost BLOB blocks not in free chain: 2";
    const RepairRun verify = Run(true);
    EXPECT_FALSE(verify.Intact);
    EXPECT_EQ(verify.Lines, Framed("Verification", {line}));
    EXPECT_EQ(ReadFileBytes(Blb()), blb);
    const RepairRun repair = Run(false);
    EXPECT_FALSE(repair.Intact);
    EXPECT_EQ(repair.Lines, Framed("Repair", {line + ", error fixed"}));
    EXPECT_TRUE(Run(true).Intact);
    // Two one-block memos take the two blocks back: the file does not grow.
    Fill(1, 5);
    Fill(1, 10);
    EXPECT_EQ(ReadFileBytes(Blb()).size(), blb.size());
    const auto after = Dump();
    for (const auto& [recordNo, record] : before) EXPECT_EQ(after.at(recordNo), record);
    EXPECT_EQ(after.at(4).Notes, testing::RepairNotes(5));
    EXPECT_EQ(after.at(5).Notes, testing::RepairNotes(10));
    EXPECT_TRUE(Run(true).Intact);
}

// Server version, and whether the request carries the force flag.
class RemoteRepairTest : public testing::RemoteTableTest,
                         public ::testing::WithParamInterface<std::pair<int64_t, bool>> {};

TEST_P(RemoteRepairTest, RequestCarriesTheForceFlagFromServer30800) {
    const auto [serverVersion, withForce] = GetParam();
    Begin(serverVersion);
    ExpectCreate(7);
    Server().Expect(50).Reply(0, {testing::ParamValue<uint8_t>(1)});
    ExpectPlain(REQUEST_FREECURSOR, 7);
    Go();
    auto cursor = NewCursor();
    EXPECT_TRUE(cursor->RemoteRepairTable(false, true, false, true, true));
    cursor.reset();
    testing::TFakeParams expected = {testing::ParamValue<int32_t>(7), testing::ParamText("Parts"),
                                     testing::ParamValue<uint8_t>(0), testing::ParamValue<uint8_t>(0),
                                     testing::ParamValue<uint8_t>(1), testing::ParamValue<uint8_t>(0),
                                     testing::ParamValue<uint8_t>(1)};
    if (withForce) expected.push_back(testing::ParamValue<uint8_t>(1));
    const testing::TFakeRequest request = Fake->Requests()[3];
    EXPECT_EQ(request.Code, 50);
    EXPECT_EQ(request.Params, expected);
    EXPECT_EQ(request.Frame, testing::EncodeFrame(50, expected, false));
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteRepairTest,
                         ::testing::Values(std::pair<int64_t, bool>{30799, false}, std::pair<int64_t, bool>{30800, true}));

}  // namespace
}  // namespace kavori
