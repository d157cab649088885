/*
 * Exercises the index file engine on real files in a scratch folder, from single header bytes up
 * to trees of many pages. A test typically creates a file, adds index descriptors, works on keys
 * or pages through a ByteCursor that carries the index slot, then writes the pages and the header
 * and closes the handle. The outcome is read back from the raw bytes, through a second handle, or
 * with a walk of the tree. Damage is made by editing stored bytes or live descriptors, and the
 * tests then expect an engine error code and state that is left as it was. Allocated or fetched
 * pages stay pinned until ReleasePage, so the order of get, change and release matters throughout.
 */
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "engine/storage/byte_order.h"
#include "index_test_support.h"

namespace kavori {
namespace {

using namespace indextest;


// A fixture with its own folder and table description for each test. Settings such as encryption,
// cache size or the transaction lock are put into the table before the handle that should work
// under them is made.
class IndexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.Name = "parts";
        table.Private = folder.Path;
        // Field 3 is the BLOB that the descriptor tests try to use as a key. The other fields fix
        // the key lengths seen below: 5 bytes for an Int32 field and 22 for the 20-character
        // string, so an index on fields 1 and 4 has a key length of 10.
        table.Shape = {MakeField(1, "Id", ftInt32), MakeField(2, "Name", ftString, 0, 20),
                       MakeField(3, "Notes", ftBlob, 22), MakeField(4, "Code", ftInt32)};
    }
    // Another handle adds a record and writes the header: the change check of `file` takes it, once.
    void ExpectAnotherWriterSeenOnce(TIndexFile& file, int32_t countAfter) {
        auto other = NewFile();
        other->Open();
        other->IncRecordCount();
        // The increment before it is what makes this write happen: with nothing new,
        // WriteHeader(false) returns false and leaves the stored counter alone, and `file` would
        // have nothing to notice.
        other->WriteHeader(false);
        EXPECT_TRUE(file.HeaderChanged());
        // The change check also loads the new header, so the count is right without a further
        // call. With 17 records stored before, `countAfter` is 18. A second check must be false,
        // since the counter now held equals the stored one.
        EXPECT_EQ(file.GetRecordCount(), countAfter);
        EXPECT_FALSE(file.HeaderChanged());
    }
    // Only prepares a handle: the file is neither created nor opened, so the caller picks
    // CreateFile or Open. Several handles on the same name may exist at once, which is how the
    // tests play a second writer.
    std::unique_ptr<TIndexFile> NewFile(const std::string& name = "parts.IDX") {
        auto file = std::make_unique<TIndexFile>(table);
        file->FileName = folder.File(name);
        // Lock retries call this between attempts; an empty function keeps refused locks from
        // slowing the tests.
        file->SleepProc = [](int32_t) {};
        return file;
    }
    std::unique_ptr<TIndexFile> Created(const std::string& name = "parts.IDX") {
        auto file = NewFile(name);
        file->CreateFile();
        return file;
    }

    // A key of the table image's index in slot 0 or 1.
    static Bytes TableKey(uint8_t slot, int i) {
        // The number stands in the last two bytes with the high one first, so byte order is number
        // order: i = 300 in slot 0 gives 1, 0x80, 0, 1, 0x2C. The slot in the second byte keeps
        // the keys of the two indexes apart, so an entry that ends up in the wrong tree shows.
        // Numbers must stay below 65536 to remain distinct.
        return {1, static_cast<uint8_t>(0x80 + slot), 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    }
    // parts.IDX as a table leaves it: a primary index (slot 0) and a secondary one (slot 1) of
    // 2000 keys each, half of them deleted again so that both free chains hold pages, and the
    // full-text parameter page. Returns the file's bytes.
    Bytes WriteTableImage() {
        auto file = Created();
        file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        file->AddIndexDesc(MakeDesc("ByCode", 5, true, kcNone, {4}).data());
        ByteCursor text(kSysTextSlot);
        TPage* page = nullptr;
        file->AllocPage(text, page);
        page->SetPageKind(pkParameter);
        page->SetFullBufferSize();
        // The bytes run 3, 14, 25 and so on, so a page that was cleared or reused for keys cannot
        // compare equal by chance.
        for (int i = 0; i < kPageDataSize; ++i) page->GetData()[i] = static_cast<uint8_t>(i * 11 + 3);
        // The descriptor of the text slot has to name the page, or GetParamPage would not find it.
        // The number is read while the page is still pinned.
        file->SetParamPageNo(kSysTextSlot, page->PageNo);
        file->ReleasePage(page);
        for (uint8_t slot : {0, 1}) {
            ByteCursor cursor(slot);
            // The link is the key's number plus one, which keeps links above 0 and lets a test
            // work out the expected link from the key alone.
            for (int i = 0; i < 2000; ++i) file->AddKey(cursor, TableKey(slot, i).data(), i + 1);
            // Takes out the even numbers once the whole tree is built, which leaves 1000
            // odd-numbered keys in each index.
            for (int i = 0; i < 2000; i += 2) EXPECT_EQ(file->DeleteKey(cursor, TableKey(slot, i).data()), TDescent::Done);
        }
        // The pages and the header both have to be stored: the header holds the roots, the chain
        // heads and the next page number, and CheckHeader compares that last one with the length
        // of the file.
        file->WritePages(false);
        file->WriteHeader(true);
        file->Close();
        return ReadFileBytes(folder.File("parts.IDX"));
    }
    // What the table image's indexes and parameter page hold; the free chains are not read.
    struct Contents {
        // Indexed by slot; an entry is a key with its link.
        std::vector<std::pair<Bytes, int32_t>> Keys[2];
        // Stays empty when the text slot has no parameter page.
        Bytes Params;
    };
    static Contents ReadContents(TIndexFile& file) {
        Contents contents;
        for (uint8_t slot : {0, 1}) {
            ByteCursor cursor(slot);
            TreeWalk walk;
            // Several callers damage a free chain on purpose. Walking it would raise an error,
            // although the trees themselves can still be read.
            walk.WalkFreeChain = false;
            WalkTree(file, cursor, walk);
            contents.Keys[slot] = walk.Entries;
        }
        ByteCursor text(kSysTextSlot);
        TPage* page = nullptr;
        bool changed = false;
        if (file.GetParamPage(text, page, changed)) {
            // The bytes are copied out because the page may leave the cache once it is released.
            contents.Params.assign(page->GetData(), page->GetData() + kPageDataSize);
            file.ReleasePage(page);
        }
        return contents;
    }
    static void ExpectSame(const Contents& actual, const Contents& expected, const std::string& what) {
        EXPECT_EQ(actual.Keys[0], expected.Keys[0]) << what;
        EXPECT_EQ(actual.Keys[1], expected.Keys[1]) << what;
        EXPECT_EQ(actual.Params, expected.Params) << what;
    }
    // Adds keys after the last ones of the index in `slot` until `enough` says so (0) or an engine
    // error stops it (its code); at most 3000 keys.
    static int AddKeysUntil(TIndexFile& file, uint8_t slot, int& next, const std::function<bool()>& enough) {
        // The cursor stays on one slot for the whole run, and `next` goes back to the caller, so a
        // later call can carry on from there.
        ByteCursor cursor(slot);
        return CodeOf([&] {
            // `next` moves on only after a key has gone in. When an error ends the run, the keys
            // below `next` are in the tree and `next` is the one that failed. Reaching 3000 keys
            // returns 0 just as `enough` does, so a caller that needs the condition met must test
            // it again.
            for (int added = 0; added < 3000 && !enough(); ++added, ++next) {
                file.AddKey(cursor, TableKey(slot, next).data(), next + 1);
            }
        });
    }

    ScratchDir folder;
    FakeTable table;
};

// Compares plain byte offsets instead of the named constants, so a layout constant that changes by
// mistake is caught even when reader and writer both use it.
TEST_F(IndexFileTest, NewFileHasTheGoldenHeader) {
    auto file = Created();
    // A new file counts as modified because its header has not been stored yet, which is why the
    // WriteHeader(false) that follows has something to write.
    EXPECT_TRUE(file->IsModified());
    ASSERT_TRUE(file->WriteHeader(false));
    ByteCursor cursor(0);
    TPage* page = nullptr;
    file->AllocPage(cursor, page);
    EXPECT_EQ(page->PageNo, 1);  // the first page lies right after the header
    file->ReleasePage(page);
    file->Close();

    const Bytes bytes = ReadFileBytes(folder.File("parts.IDX"));
    // The header alone: the page allocated above was released but not written, so it adds nothing
    // to the length.
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[0], 1);  // one header write
    EXPECT_EQ(bytes[8], 5);
    EXPECT_EQ(bytes[9], 1);
    EXPECT_EQ(bytes[13], 0);
    // A stored name is a length byte followed by its characters: 11, then bytes 3735 to 3745. The
    // next system descriptor starts 120 bytes further on, at 3734 + 120 = 3854, with the same
    // form.
    EXPECT_EQ(bytes[3734], 11);
    EXPECT_EQ(std::string(bytes.begin() + 3735, bytes.begin() + 3746), "Sys Deleted");
    EXPECT_EQ(bytes[3765], 5);
    EXPECT_EQ(bytes[3766], 0);
    EXPECT_EQ(bytes[3770], 0);
    EXPECT_EQ(bytes[3854], 8);
    EXPECT_EQ(std::string(bytes.begin() + 3855, bytes.begin() + 3863), "Sys Text");
    EXPECT_EQ(bytes[3885], 0x44);
    EXPECT_EQ(bytes[3890], 3);
    // Offset 3974 is where the descriptors end, 3854 + 120, and where the record count starts; a
    // new table has no records.
    for (size_t i : {size_t{3974}, size_t{3978}}) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(IndexFileTest, FirstAllocatedPageIsWrittenAtOffset4096) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    ByteCursor cursor(0);
    const uint8_t key[5] = {1, 0x80, 0, 0, 7};
    file->AddKey(cursor, key, 42);
    ASSERT_TRUE(file->WritePages(false));
    file->WriteHeader(true);
    file->Close();
    const Bytes bytes = ReadFileBytes(folder.File("parts.IDX"));
    // One page of 4096 bytes for the header and one for the tree. A page lies at its number times
    // 4096, so page 1 begins at 4096.
    ASSERT_EQ(bytes.size(), 8192u);
    EXPECT_EQ(bytes[4096], pkRootLeaf);
    EXPECT_EQ(bytes[4097], 1);  // one entry
    // The first entry's key starts 13 bytes into the page, 4096 + 13 = 4109. Its link follows the
    // 5 key bytes directly, at 4109 + 5 = 4114.
    EXPECT_EQ(Bytes(bytes.begin() + 4109, bytes.begin() + 4114), Bytes(key, key + 5));
    EXPECT_EQ(bytes[4114], 42);
}

// Each row runs against a file of its own, so descriptors that a row managed to add before its
// error cannot affect the next row.
TEST_F(IndexFileTest, DescriptorErrors) {
    struct Case {
        const char* what;
        std::function<void(TIndexFile&)> action;
        int code;
    };
    const std::vector<Case> cases = {
        {"name starting with a digit", [](TIndexFile& f) { f.AddIndexDesc(MakeDesc("1st", 5, true, 0).data()); },
         KAVORI_INVALIDINDEXNAME},
        {"empty name", [](TIndexFile& f) { f.AddIndexDesc(MakeDesc("  ", 5, true, 0).data()); },
         KAVORI_INDEXNAMEREQUIRED},
        {"same name in another case",
         [](TIndexFile& f) {
             f.AddIndexDesc(MakeDesc("ByName", 22, true, 0, {2}).data());
             // Differs from the first name in case and by a trailing blank, and still counts as
             // the same name.
             f.AddIndexDesc(MakeDesc("byname ", 22, true, 0, {2}).data());
         },
         KAVORI_INDEXEXISTS},
        {"31st secondary",
         [](TIndexFile& f) {
             // An error at an earlier index would end the loop with the same code. That 30
             // secondary indexes do fit is shown by DeletingTheFirstOfThirtyKeepsTheOrder.
             for (int i = 0; i < 31; ++i) f.AddIndexDesc(MakeDesc("ix" + std::to_string(i), 5, true, 0).data());
         },
         KAVORI_INDEXLIMIT},
        {"17 key fields",
         [](TIndexFile& f) { f.AddIndexDesc(MakeDesc("wide", 85, true, 0, std::vector<uint16_t>(17, 1)).data()); },
         KAVORI_INDEXLIMIT},
        {"name of 31 characters",
         [](TIndexFile& f) {
             TIndexDescImage d = MakeDesc("n", 5, true, 0);
             // The first byte of a descriptor is the length of its name. Setting it directly gives
             // an image that claims 31 characters without a name that long having to be built.
             d[0] = 31;
             f.SetIndexDesc(1, d.data());
         },
         KAVORI_INVALIDINDEXNAME},
        {"BLOB key field", [](TIndexFile& f) { f.AddIndexDesc(MakeDesc("memo", 5, true, 0, {3}).data()); },
         KAVORI_SEARCHCOLREQD},
        {"BLOB primary field", [](TIndexFile& f) { f.SetPrimaryIndexDesc(MakeDesc("", 5, true, 0, {3}).data()); },
         KAVORI_SEARCHCOLREQD},
        {"second primary",
         [](TIndexFile& f) {
             f.SetPrimaryIndexDesc(MakeDesc("", 5, true, 0, {1}).data());
             // The first definition went through; a different field list makes this a
             // redefinition, not a repeat of the same key.
             f.SetPrimaryIndexDesc(MakeDesc("", 5, true, 0, {4}).data());
         },
         KAVORI_PRIMARYKEYREDEFINE},
        {"page 976,562",
         [](TIndexFile& f) {
             f.SetPrimaryIndexDesc(MakeDesc("", 5, true, 0, {1}).data());
             // Moves the next page number close to the limit so that no file of that size has to
             // be written. Page 976,561 ends at byte 976,562 * 4096 = 3,999,997,952, and one more
             // page would end at 4,000,002,048.
             f.SetNextPageNo(0, 976561);
             ByteCursor cursor(0);
             TPage* page = nullptr;
             f.AllocPage(cursor, page);  // the last page that fits
             EXPECT_EQ(page->PageNo, 976561);
             f.ReleasePage(page);
             f.AllocPage(cursor, page);
         },
         KAVORI_TABLEFULL},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto file = Created("t" + std::to_string(n++) + ".IDX");
        // CodeOf turns the engine error raised by the action into its code, and gives 0 when
        // nothing was raised.
        EXPECT_EQ(CodeOf([&] { c.action(*file); }), c.code) << c.what;
    }
}

TEST_F(IndexFileTest, ErrorsNameTableAndIndex) {
    auto file = Created();
    try {
        file->SetPrimaryIndexDesc(MakeDesc("", 5, true, 0, {3}).data());
        // The checks sit in the catch block, so without this line a call that raised nothing would
        // pass the test.
        FAIL();
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorTable, "parts");
        EXPECT_EQ(e.ErrorDatabase, "/db");
        // The primary index has an empty name; errors show this word in its place.
        EXPECT_EQ(e.ErrorIndex, "Primary");
        EXPECT_EQ(e.ErrorField, "Notes");
    }
}

// A primary index with a key length of 0 and no fields is accepted and switches the table to
// insertion order. It is looked up by its empty name, as "Primary" is a word for error messages
// and not a name the lookup knows.
TEST_F(IndexFileTest, PrimaryWithoutFieldsMakesTheTableInsertionOrdered) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 0, true, 0, {}).data());
    EXPECT_TRUE(file->IsInsertionOrdered());
    EXPECT_TRUE(file->IndexExists(""));
    EXPECT_FALSE(file->IndexExists("Primary"));
}

TEST_F(IndexFileTest, DeletingTheFirstOfThirtyKeepsTheOrder) {
    auto file = Created();
    for (int i = 1; i <= 30; ++i) file->AddIndexDesc(MakeDesc("ix" + std::to_string(i), 5, true, 0).data());
    SetIndexDescInt(file->Descriptor(1), kIdxDescFirstFreeOfs, 0);
    // Descriptors 2 to 30 move down one slot, so slot 1 now holds ix2 and slot 29 holds ix30.
    // Callers that keep a slot number across this call then address a different index.
    file->DeleteIndexDesc(1, true);
    ASSERT_EQ(file->GetIndexCount(), 29);
    for (int s = 1; s <= 29; ++s) EXPECT_EQ(IndexDescName(file->Descriptor(s)), "ix" + std::to_string(s + 1));
    EXPECT_EQ(IndexDescName(file->Descriptor(30)), "ix1");  // kept beyond the count with its free chain
    // The descriptor parked in slot 30 still carries its name, but lookups stop at the index count
    // of 29.
    EXPECT_FALSE(file->IndexExists("ix1"));
    EXPECT_TRUE(file->IndexExists("IX30"));
}

TEST_F(IndexFileTest, HeaderRoundTripAndChangeCounter) {
    {
        auto file = Created();
        file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        file->AddIndexDesc(MakeDesc("ByName", 26, false, kcFull, {2}).data());
        file->SetRecordCount(17);
        file->WriteHeader(false);
        // This refusal is why the counter reads 1 after reopening: two calls, one write.
        EXPECT_FALSE(file->WriteHeader(false));  // nothing new
        file->Close();
    }
    auto file = NewFile();
    file->Open();
    file->CheckHeader();
    EXPECT_EQ(file->GetRecordCount(), 17);
    EXPECT_EQ(file->GetIndexCount(), 1);
    EXPECT_EQ(file->GetChangeCounter(), 1);
    EXPECT_FALSE(file->IsModified());
    // The counter taken over by Open equals the stored one, so a freshly opened handle sees no
    // change.
    EXPECT_FALSE(file->HeaderChanged());
    ExpectAnotherWriterSeenOnce(*file, 18);
}

TEST_F(IndexFileTest, EncryptedHeaderIsScrambledOnDisk) {
    table.Encrypted = true;
    {
        auto file = Created();
        file->WriteHeader(true);
        file->Close();
    }
    // Byte 8 is 5 in the header of a plain file, as the golden header test shows; with encryption
    // on, that value must not appear in the file.
    EXPECT_NE(ReadFileBytes(folder.File("parts.IDX"))[8], 5);
    auto file = NewFile();
    file->Open();
    // The version check works on the header in memory, which Open has already unscrambled.
    EXPECT_NO_THROW(file->CheckVersion());
    EXPECT_EQ(IndexDescName(file->Descriptor(kSysDeletedSlot)), "Sys Deleted");

    // The change check unscrambles the stored counter.
    EXPECT_FALSE(file->HeaderChanged());
    ExpectAnotherWriterSeenOnce(*file, 1);
}

// Writes a header, lets `damage` change its bytes, reopens and checks it.
int CheckDamagedHeader(IndexFileTest*, ScratchDir& folder, FakeTable& table,
                       const std::function<void(TIndexFile&)>& setup, const std::function<void(Bytes&)>& damage) {
    // The sound file is written and closed first, then its bytes are changed while no handle is
    // open, and a new handle reads the result from the file. The file is made anew on each call,
    // so damage does not add up across cases.
    const std::string name = folder.File("damaged.IDX");
    {
        TIndexFile file(table);
        file.FileName = name;
        file.CreateFile();
        setup(file);
        file.WriteHeader(true);
        file.Close();
    }
    Bytes bytes = ReadFileBytes(name);
    damage(bytes);
    WriteFileBytes(name, bytes);
    TIndexFile file(table);
    file.FileName = name;
    // Open and CheckHeader are judged together because some damage, such as 31 secondary indexes,
    // is already refused by Open. The result is 0 only when both accept the file.
    return CodeOf([&] {
        file.Open();
        file.CheckHeader();
    });
}

TEST_F(IndexFileTest, CheckHeaderRejectsDamage) {
    auto twoIndexes = [](TIndexFile& f) {
        f.SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        // The lengths have to agree with the field lists, 22 for the name and 5 + 5 = 10 for the
        // two Int32 fields, or the undamaged row would be refused as well.
        f.AddIndexDesc(MakeDesc("ByName", 22, true, kcNone, {2}).data());
        f.AddIndexDesc(MakeDesc("ByCode", 10, true, kcNone, {1, 4}).data());
    };
    // The byte offset of a descriptor within the header; adding a kIdxDesc constant gives the
    // position of one of its fields.
    auto slot = [](int s) { return kIdxDescriptorsOfs + s * kIndexDescSize; };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int code;
    };
    // The first row changes nothing and expects 0, which ties the later refusals to their own
    // edits. Field numbers take two bytes each, so writing 0 at +2 and 4 at +4 turns the list 1, 4
    // into 1, 0, 4. "BYNAME" is as long as "ByCode", so the length byte still fits and only the
    // name clashes. The count rows leave the list alone and move the count to either side of it.
    const std::vector<Case> cases = {
        {"sound", [](Bytes&) {}, 0},
        {"version 4", [](Bytes& b) { b[8] = 4; }, KAVORI_OLDVERSION},
        {"31 secondary indexes", [](Bytes& b) { b[13] = 31; }, KAVORI_HEADERCORRUPT},
        {"key fields 1, 0, 4", [&](Bytes& b) { b[slot(2) + kIdxDescFieldNumbersOfs + 2] = 0; b[slot(2) + kIdxDescFieldNumbersOfs + 4] = 4; },
         KAVORI_HEADERCORRUPT},
        {"unknown key field", [&](Bytes& b) { b[slot(1) + kIdxDescFieldNumbersOfs] = 9; }, KAVORI_HEADERCORRUPT},
        {"BLOB key field", [&](Bytes& b) { b[slot(1) + kIdxDescFieldNumbersOfs] = 3; }, KAVORI_HEADERCORRUPT},
        {"key length off by one", [&](Bytes& b) { b[slot(1) + kIdxDescKeyLengthOfs] = 23; }, KAVORI_HEADERCORRUPT},
        {"duplicate names", [&](Bytes& b) { std::memcpy(&b[slot(2) + 1], "BYNAME", 6); }, KAVORI_HEADERCORRUPT},
        {"name starting with a digit", [&](Bytes& b) { b[slot(1) + 1] = '9'; }, KAVORI_HEADERCORRUPT},
        {"primary with a name", [&](Bytes& b) { b[slot(0)] = 1; b[slot(0) + 1] = 'P'; }, KAVORI_HEADERCORRUPT},
        {"primary not unique", [&](Bytes& b) { b[slot(0) + kIdxDescUniqueOfs] = 0; }, KAVORI_HEADERCORRUPT},
        {"root beyond the file", [&](Bytes& b) { b[slot(1) + kIdxDescRootPageOfs] = 1; }, KAVORI_HEADERCORRUPT},
        {"memo in the text index is fine",
         [&](Bytes& b) {
             // The text index may list a BLOB, which the other indexes may not. List and count are
             // set together, since a count that disagrees with its list is refused in its own
             // right.
             b[slot(32) + kIdxDescFieldNumbersOfs] = 3;
             b[slot(32) + kIdxDescFieldCountOfs] = 1;
         },
         0},
        {"integer in the text index",
         [&](Bytes& b) {
             // The same edit with field 1, an Int32: the list and count agree, so the type of the
             // field decides.
             b[slot(32) + kIdxDescFieldNumbersOfs] = 1;
             b[slot(32) + kIdxDescFieldCountOfs] = 1;
         },
         KAVORI_HEADERCORRUPT},
        {"key field count one more than the list", [&](Bytes& b) { b[slot(2) + kIdxDescFieldCountOfs] = 3; },
         KAVORI_HEADERCORRUPT},
        {"key field count one less than the list", [&](Bytes& b) { b[slot(2) + kIdxDescFieldCountOfs] = 1; },
         KAVORI_HEADERCORRUPT},
        {"primary key field count 0", [&](Bytes& b) { b[slot(0) + kIdxDescFieldCountOfs] = 0; },
         KAVORI_HEADERCORRUPT},
        {"text index key field count without a list", [&](Bytes& b) { b[slot(32) + kIdxDescFieldCountOfs] = 1; },
         KAVORI_HEADERCORRUPT},
        {"unknown compression of the text index", [&](Bytes& b) { b[slot(32) + kIdxDescCompressionOfs] = 4; },
         KAVORI_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckDamagedHeader(this, folder, table, twoIndexes, c.damage), c.code) << c.what;
    }
}

TEST_F(IndexFileTest, KeyFieldsTwoFiveZeroZeroAreValid) {
    table.Shape = {MakeField(1, "A", ftInt32), MakeField(2, "B", ftString, 0, 10), MakeField(3, "C", ftInt32),
                   MakeField(4, "D", ftInt32), MakeField(5, "E", ftInt16)};
    auto setup = [](TIndexFile& f) {
        f.SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        f.AddIndexDesc(MakeDesc("a", 5, true, 0, {1}).data());
        f.AddIndexDesc(MakeDesc("b", 5, true, 0, {1}).data());
        // The length follows from the fields: 12 bytes for the 10-character string and 3 for the
        // Int16 make 15. The places after the second field number are 0 and are not taken for
        // damage.
        f.AddIndexDesc(MakeDesc("c", 15, true, 0, {2, 5}).data());
    };
    EXPECT_EQ(CheckDamagedHeader(this, folder, table, setup, [](Bytes&) {}), 0);
    // Index "c" was added third, so its descriptor is in slot 3.
    const size_t fields = kIdxDescriptorsOfs + 3 * kIndexDescSize + kIdxDescFieldNumbersOfs;
    EXPECT_EQ(CheckDamagedHeader(this, folder, table, setup,
                                 [&](Bytes& b) {
                                     // Leaves a hole inside the list: zeros may follow the last
                                     // field number but not stand before it.
                                     b[fields + 2] = 0;  // 2, 0, 5
                                     b[fields + 4] = 5;
                                 }),
              KAVORI_HEADERCORRUPT);
}

TEST_F(IndexFileTest, StoredHeaderNeverHoldsTemporaryIndexes) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    file->AddIndexDesc(MakeDesc("first", 5, true, 0).data());
    // The last argument makes this one temporary. It sits between two lasting indexes so that
    // leaving it out of the stored header forces the later one to move.
    file->AddIndexDesc(MakeDesc("scratch", 22, true, 0, {2}, true).data());
    file->AddIndexDesc(MakeDesc("last", 5, true, 0, {4}).data());
    EXPECT_EQ(file->GetIndexCount(), 3);
    EXPECT_TRUE(file->IsTemporaryIndex(2));

    Bytes stored(kIndexHeaderSize);
    file->GetStoredHeader(stored.data());
    EXPECT_EQ(stored[13], 2);  // compacted: no hole where the temporary index was
    EXPECT_EQ(IndexDescName(stored.data() + kIdxDescriptorsOfs + kIndexDescSize), "first");
    EXPECT_EQ(IndexDescName(stored.data() + kIdxDescriptorsOfs + 2 * kIndexDescSize), "last");
    // The first byte is the name length, so 0 means the slot after the last stored index was
    // cleared and holds no copy of "last".
    EXPECT_EQ(stored[kIdxDescriptorsOfs + 3 * kIndexDescSize], 0);
    file->WriteHeader(true);

    // Pages of the temporary index live in their own file.
    ByteCursor cursor(2);
    const uint8_t key[22] = {1, 'A'};
    file->AddKey(cursor, key, 3);
    EXPECT_EQ(file->GetRootPageNo(2), 1);
    // The root is page 1 of the temporary index's own file, while the index file itself still
    // counts no pages. A page number therefore has a meaning only together with its index.
    EXPECT_EQ(file->GetPageCount(), 0);
    EXPECT_TRUE(file->WritePages(true));
    EXPECT_EQ(file->FindKey(cursor, key), TDescent::Done);

    // In memory "last" stood in slot 3 and now moves down to 2, the place it already has in the
    // stored header.
    file->DropTemporaryIndexes();
    EXPECT_EQ(file->GetIndexCount(), 2);
    EXPECT_EQ(IndexDescName(file->Descriptor(2)), "last");
    file->Close();

    auto reopened = NewFile();
    reopened->Open();
    EXPECT_NO_THROW(reopened->CheckHeader());
    EXPECT_EQ(reopened->GetIndexCount(), 2);
}

// The change counter only has to differ after a write: past its largest value it wraps.
TEST_F(IndexFileTest, ChangeCounterWrapsAtItsLimit) {
    {
        auto file = Created();
        file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        file->WriteHeader(false);
        file->Close();
    }
    Bytes image = ReadFileBytes(folder.File("parts.IDX"));
    const int32_t limit = 0x7FFFFFFF;
    std::memcpy(image.data() + kIdxChangeCounterOfs, &limit, 4);
    WriteFileBytes(folder.File("parts.IDX"), image);
    // A new handle is needed, because the counter is read from the file when it is opened.
    auto file = NewFile();
    file->Open();
    file->CheckHeader();
    EXPECT_EQ(file->GetChangeCounter(), limit);
    // Gives the header a change to store; otherwise WriteHeader(false) would write nothing and the
    // counter would stay put.
    file->SetRecordCount(3);
    file->WriteHeader(false);
    // One more than 0x7FFFFFFF is the bit pattern 0x80000000, which reads as the smallest int32.
    // It differs from the old value, and that is what the change check needs.
    EXPECT_EQ(file->GetChangeCounter(), INT32_MIN);
}

TEST_F(IndexFileTest, EmptyResetsPagesAndKeepsCounting) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    ByteCursor cursor(0);
    for (int i = 0; i < 600; ++i) {
        const uint8_t key[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        file->AddKey(cursor, key, i + 1);
    }
    file->WritePages(false);
    file->WriteHeader(false);
    // Noted before Empty, which must not restart the counter: a handle still holding the old
    // header could otherwise meet its own number again and miss that the file was emptied.
    const int32_t counter = file->GetChangeCounter();
    file->Empty();
    EXPECT_EQ(file->GetRootPageNo(0), 0);
    EXPECT_EQ(file->GetPageCount(), 0);
    file->WriteHeader(false);
    EXPECT_EQ(file->GetChangeCounter(), counter + 1);
    // The file is cut back to its header; none of the old pages remain.
    EXPECT_EQ(file->GetFileSize(), 4096);
}

TEST_F(IndexFileTest, ReaderSlotIsNeverZero) {
    auto file = Created();
    // Only the low 16 bits of the random number choose the slot. Here they are 0, and the slot
    // becomes 1.
    file->RandomSource = [] { return 0x10000u; };  // low 16 bits 0
    int32_t slot = -1;
    ASSERT_TRUE(file->ReadLock(slot));
    EXPECT_EQ(slot, 1);
    // The writer region covers every reader slot, so this process's own writer is refused now.
    file->LockRetryCount = 3;
    EXPECT_FALSE(file->WriteLock());
    EXPECT_TRUE(file->ReadUnlock(slot));
    EXPECT_TRUE(file->WriteLock());
    EXPECT_TRUE(file->WriteUnlock());
}

TEST_F(IndexFileTest, RefusedReaderRetriesOnAnotherSlot) {
    auto file = Created();
    // The first reader draws 7. The second draws 7 too, is refused, waits once and then draws 9.
    std::vector<uint32_t> slots = {7, 7, 9};
    size_t next = 0;
    // The last value repeats when more numbers are drawn than listed, so an extra attempt shows up
    // in the checks and does not read past the end of the vector.
    file->RandomSource = [&] { return slots[std::min(next++, slots.size() - 1)]; };
    int waits = 0;
    // Takes the place of the fixture's empty function to count the waits and check their length;
    // no time is spent sleeping.
    file->SleepProc = [&](int32_t ms) {
        EXPECT_EQ(ms, 3);
        ++waits;
    };
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_TRUE(file->ReadLock(first));
    ASSERT_TRUE(file->ReadLock(second));
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 9);
    EXPECT_EQ(waits, 1);
}

// A writer in this process is refused while another process holds a reader slot, and granted once
// the reader lets go.
TEST_F(IndexFileTest, WriterRefusedWhileAnotherProcessReads) {
    {
        auto file = Created("shared.IDX");
        file->WriteHeader(true);
        file->Close();
    }
    // The pipes put the two processes in step: a byte from the child reports what it has done, and
    // a byte from the parent lets it go on.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        // An exception must not leave this block, or the child would carry on inside the copied
        // test runner. It ends with status 1 instead, which the parent checks.
        try {
            TIndexFile file(table);
            file.FileName = folder.File("shared.IDX");
            file.Open();
            int32_t slot = 0;
            char c = file.ReadLock(slot) ? 'r' : 'x';
            if (write(toParent[1], &c, 1) == 1 && read(toChild[0], &c, 1) == 1) {
                c = file.ReadUnlock(slot) ? 'u' : 'x';
                // After unlocking, the child waits for a second byte before it ends. The parent's
                // writer lock is thus granted because of the unlock and not because the process
                // went away.
                if (write(toParent[1], &c, 1) == 1 && read(toChild[0], &c, 1) == 1) status = 0;
            }
        } catch (...) {
        }
        // Ends the child without running destructors or exit handlers, which belong to objects
        // copied from the parent, the scratch folder among them.
        _exit(status);
    }
    auto file = NewFile("shared.IDX");
    file->Open();
    file->LockRetryCount = 5;
    char c = 0;
    // Blocks until the child has tried its lock, so the refusal checked next cannot come too
    // early.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'r');
    EXPECT_FALSE(file->WriteLock());
    // Sends one byte; the child waits for its arrival and does not look at its value.
    ASSERT_EQ(write(toChild[1], "go", 1), 1);
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'u');
    EXPECT_TRUE(file->WriteLock());
    EXPECT_TRUE(file->WriteUnlock());
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(IndexFileTest, CacheStaysWithinItsLimitAndPoolKeepsFour) {
    // Room for four pages of 4096 bytes, which is fewer than the 3000 keys need.
    table.Session.IndexCacheBytes = 16384;
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    ByteCursor cursor(0);
    for (int i = 0; i < 3000; ++i) {
        const uint8_t key[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        file->AddKey(cursor, key, i + 1);
    }
    EXPECT_GT(file->GetPageCount(), 4);
    // Runs before the pages are written on purpose: the lookups at the end show that no key was
    // lost with the pages it let go.
    file->TrimCache();
    EXPECT_LE(file->CachedPageCount(0), 2u);
    // Has to come before ClearCache, which drops cached pages without storing their changes; the
    // rollback tests below depend on exactly that.
    file->WritePages(false);
    file->ClearCache(false);
    EXPECT_EQ(file->CachedPageCount(0), 0u);
    EXPECT_EQ(file->PooledPageCount(), 4u);
    // The cache is empty at this point, so the pages come back from the file. Steps of 97 give 31
    // samples across the key range.
    for (int i = 0; i < 3000; i += 97) {
        const uint8_t key[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        int32_t link = 0;
        ASSERT_EQ(file->FindKey(cursor, key, &link), TDescent::Done);
        EXPECT_EQ(link, i + 1);
    }
}

TEST_F(IndexFileTest, ChangedTableStopsAPageRead) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    ByteCursor cursor(0);
    const uint8_t key[5] = {1, 0x80, 0, 0, 1};
    file->AddKey(cursor, key, 1);
    file->WritePages(false);
    // Page 1 must no longer be in memory, so that the request below needs a read.
    file->ClearCache(false);
    cursor.Changed = true;
    // A pointer that is not null, so the later check proves that GetPage itself cleared it.
    TPage* page = reinterpret_cast<TPage*>(1);
    EXPECT_FALSE(file->GetPage(cursor, 1, false, page));
    EXPECT_EQ(page, nullptr);
    // Page 0 is the place of the header and can never be a tree page. Asking for it is an error
    // even when the cursor is already marked as changed, where page 1 gives a plain false.
    EXPECT_EQ(CodeOf([&] { file->GetPage(cursor, 0, false, page); }), KAVORI_INDEXCORRUPT);
}

// A page that cannot be packed stops the write-back, but the pages packed before it in the same
// run are not taken for written: they reach the file with the next write-back.
TEST_F(IndexFileTest, UnpackablePageLeavesTheOthersOfItsRunToWrite) {
    // 1 << 20 bytes is room for 256 pages, so both pages stay cached and go out in the same
    // write-back.
    table.Session.IndexCacheBytes = 1 << 20;
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 22, true, kcFull, {2}).data());
    ByteCursor cursor(0);
    const uint8_t key[22] = {1, 'A'};
    file->AddKey(cursor, key, 1);
    ASSERT_EQ(file->GetRootPageNo(0), 1);
    TPage* bad = nullptr;
    // This page is not linked into the tree. It only has to follow the root page in the run of
    // pages to be written.
    file->AllocPage(cursor, bad);
    ASSERT_EQ(bad->PageNo, 2);
    bad->SetPageKind(pkLeaf);
    for (int i = 0; i < 200; ++i) {
        uint8_t k[22];
        // Neighbouring keys differ in all their bytes, so packing has nothing to shorten. 200 keys
        // of 22 bytes are 4400 bytes, more than a whole page.
        for (int b = 0; b < 22; ++b) k[b] = static_cast<uint8_t>(i * 31 + b * 7 + 1);
        int32_t at = bad->Count;
        bad->InsertEntry(k, at);
    }
    bad->UpdatePackedSize();
    ASSERT_GT(bad->PackedSize, kPageDataSize);
    file->ReleasePage(bad);
    EXPECT_EQ(CodeOf([&] { file->WritePages(false); }), KAVORI_INDEXCORRUPT);
    // Mend the bad page: now the root page still goes out.
    ASSERT_TRUE(file->GetPage(cursor, 2, false, bad));
    bad->SetKeyCount(1);
    file->ReleasePage(bad);
    ASSERT_TRUE(file->WritePages(false));
    file->WriteHeader(true);
    file->Close();
    // A new handle has an empty cache, so finding the key proves that the root page reached the
    // file.
    file = NewFile();
    file->Open();
    int32_t link = 0;
    EXPECT_EQ(file->FindKey(cursor, key, &link), TDescent::Done);
    EXPECT_EQ(link, 1);
}

TEST_F(IndexFileTest, ParameterPageKeepsItsBytes) {
    auto file = Created();
    file->AddIndexDesc(MakeDesc("words", 22, false, kcFull, {2}).data());
    ByteCursor cursor(kSysTextSlot);
    TPage* page = nullptr;
    file->AllocPage(cursor, page);
    page->SetPageKind(pkParameter);
    // A parameter page holds raw bytes and no entries, so its whole data area has to count as used
    // for the bytes to be stored.
    page->SetFullBufferSize();
    for (int i = 0; i < kPageDataSize; ++i) page->GetData()[i] = static_cast<uint8_t>(i * 7);
    file->SetParamPageNo(kSysTextSlot, page->PageNo);
    file->ReleasePage(page);
    file->WritePages(false);
    file->ClearCache(false);
    // Starts as true so that the check below proves GetParamPage resets it.
    bool changed = true;
    ASSERT_TRUE(file->GetParamPage(cursor, page, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(page->Kind, pkParameter);
    for (int i = 0; i < kPageDataSize; ++i) ASSERT_EQ(page->GetData()[i], static_cast<uint8_t>(i * 7)) << i;
    file->ReleasePage(page);
    ByteCursor primary(0);
    // Slot 0 has no tree in this file. That is not an error: the call returns false and clears the
    // page pointer, which still held the released parameter page.
    EXPECT_FALSE(file->GetRootPage(primary, page, changed));
    EXPECT_EQ(page, nullptr);
}

TEST_F(IndexFileTest, DeletedIndexLeavesItsPagesToTheNextOne) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    file->AddIndexDesc(MakeDesc("first", 5, true, kcNone, {1}).data());
    file->AddIndexDesc(MakeDesc("second", 5, true, kcNone, {4}).data());
    ByteCursor first(1);
    ByteCursor second(2);
    for (int i = 0; i < 500; ++i) {
        const uint8_t a[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        const uint8_t b[5] = {1, 0x81, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        file->AddKey(first, a, i + 1);
        file->AddKey(second, b, i + 1);
    }
    // Free the first index's pages the way dropping an index does, then remove its descriptor.
    for (int i = 0; i < 500; ++i) {
        const uint8_t a[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        ASSERT_EQ(file->DeleteKey(first, a), TDescent::Done);
    }
    // Taken while the first index's pages are free but still belong to the file; the comparison at
    // the end relies on it.
    const int32_t pages = file->GetPageCount();
    file->DeleteIndexDesc(1, true);
    ASSERT_EQ(file->GetIndexCount(), 1);
    // The second index now answers in slot 1, with its cached pages.
    const uint8_t b[5] = {1, 0x81, 0, 1, 0x10};
    int32_t link = 0;
    ASSERT_EQ(file->FindKey(first, b, &link), TDescent::Done);
    EXPECT_EQ(link, 0x110 + 1);
    // A new index takes over the freed pages of the deleted one.
    file->AddIndexDesc(MakeDesc("third", 5, true, kcNone, {1}).data());
    // The new index sits in slot 2, which is why the cursor `second` now serves it. Its 300 keys
    // need no more pages than the 500 deleted ones left behind, so an unchanged page count shows
    // that the free chain was used.
    for (int i = 0; i < 300; ++i) {
        const uint8_t c[5] = {1, 0x82, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        file->AddKey(second, c, i + 1);
    }
    EXPECT_EQ(file->GetPageCount(), pages);
}

TEST_F(IndexFileTest, TemporaryFreeChainIsNotHandedToAPermanentIndex) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    file->AddIndexDesc(MakeDesc("scratch", 5, true, kcNone, {1}, true).data());
    ByteCursor cursor(1);
    for (int i = 0; i < 400; ++i) {
        const uint8_t k[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        file->AddKey(cursor, k, i + 1);
    }
    for (int i = 0; i < 400; ++i) {
        const uint8_t k[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        ASSERT_EQ(file->DeleteKey(cursor, k), TDescent::Done);
    }
    // Makes sure there is a chain that could be passed on; with an empty one the checks below
    // would prove nothing.
    ASSERT_NE(IndexDescInt(file->Descriptor(1), kIdxDescFirstFreeOfs), 0);
    file->DeleteIndexDesc(1, true);
    file->AddIndexDesc(MakeDesc("lasting", 5, true, kcNone, {1}).data());
    // The freed pages were numbered in the temporary index's own file. The same numbers in the
    // index file mean other pages, so the new index has to start with an empty chain.
    EXPECT_EQ(IndexDescInt(file->Descriptor(1), kIdxDescFirstFreeOfs), 0);
    const uint8_t k[5] = {1, 0x80, 0, 0, 1};
    file->AddKey(cursor, k, 1);
    EXPECT_EQ(file->GetRootPageNo(1), 1);  // page 1 of the index file itself
    EXPECT_EQ(file->GetPageCount(), 1);
}

TEST_F(IndexFileTest, RemoteHeaderIsTakenAsItIs) {
    auto file = std::make_unique<TIndexFile>(table);
    // Mostly zeros: two indexes are counted though their descriptors are empty, so taking over a
    // header from the server does not include the descriptor checks of CheckHeader.
    Bytes image(kIndexHeaderSize, 0);
    image[8] = 5;
    image[9] = 1;
    image[13] = 2;
    image[3974] = 9;
    file->ReadRemoteHeader(image.data(), image.size());
    EXPECT_EQ(file->GetIndexCount(), 2);
    EXPECT_EQ(file->GetRecordCount(), 9);
    file->ReadRemoteRecordCount(12);
    EXPECT_EQ(file->GetRecordCount(), 12);
    // An image of the wrong length is refused before any of it can be used as a header.
    EXPECT_EQ(CodeOf([&] { file->ReadRemoteHeader(image.data(), 100); }), KAVORI_HEADERCORRUPT);
}

// A header that could not be a sound one is refused whichever way it comes in, and the handle that
// failed to open is closed, so that a second attempt fails the same way.
TEST_F(IndexFileTest, DamagedHeaderIsRefusedFromDiskAnotherWriterOrTheServer) {
    {
        auto file = Created();
        file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        file->AddIndexDesc(MakeDesc("ByName", 22, true, kcNone, {2}).data());
        file->WriteHeader(true);
        file->Close();
    }
    // Kept unchanged as the starting point of each case, so a case carries just its own damage.
    const Bytes sound = ReadFileBytes(folder.File("parts.IDX"));
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Numbers are stored with the low byte first, so 0x80 at offset + 3 sets the sign bit and
    // makes the value negative.
    const std::vector<Case> cases = {
        {"31 secondary indexes", kIdxIndexCountOfs, 31},
        {"255 secondary indexes", kIdxIndexCountOfs, 255},
        {"next page number 0", kIdxNextPageOfs, 0},
        {"negative next page number", kIdxNextPageOfs + 3, 0x80},
        {"negative record count", kIdxRecordCountOfs + 3, 0x80},
    };
    for (const Case& c : cases) {
        Bytes damaged = sound;
        damaged[c.offset] = c.value;
        // Gives the damaged header a different change counter. Without this the handle opened on
        // the sound file would see no change and would not read the damaged header at all.
        damaged[kIdxChangeCounterOfs] ^= 0x40;

        WriteFileBytes(folder.File("parts.IDX"), damaged);
        auto opening = NewFile();
        EXPECT_EQ(CodeOf([&] { opening->Open(); }), KAVORI_HEADERCORRUPT) << c.what;
        EXPECT_FALSE(opening->IsOpen) << c.what;
        // Must give the same code again: the first failure may not leave the handle half open or
        // holding parts of the refused header.
        EXPECT_EQ(CodeOf([&] { opening->Open(); }), KAVORI_HEADERCORRUPT) << c.what;

        WriteFileBytes(folder.File("parts.IDX"), sound);
        auto file = NewFile();
        file->Open();
        // The file changes behind an open handle, as if another writer had stored this header.
        WriteFileBytes(folder.File("parts.IDX"), damaged);
        EXPECT_EQ(CodeOf([&] { file->HeaderChanged(); }), KAVORI_HEADERCORRUPT) << c.what;
        // The refused header must not have replaced the one in use: the handle keeps its single
        // secondary index and can still delete it below.
        EXPECT_EQ(file->GetIndexCount(), 1) << c.what;
        EXPECT_TRUE(file->IndexExists("byname")) << c.what;
        EXPECT_FALSE(file->IndexExists("other")) << c.what;
        file->DeleteIndexDesc(1, true);
        EXPECT_EQ(file->GetIndexCount(), 0) << c.what;
        file->Close();

        auto remote = std::make_unique<TIndexFile>(table);
        EXPECT_EQ(CodeOf([&] { remote->ReadRemoteHeader(damaged.data(), damaged.size()); }), KAVORI_HEADERCORRUPT)
            << c.what;
        // If a count of 255 had been taken over, looking for an unknown name would run through 255
        // * 120 = 30,600 bytes of descriptors, far past the 4096-byte header.
        EXPECT_FALSE(remote->IndexExists("other")) << c.what;
    }
}

TEST_F(IndexFileTest, DamagedFreeChainIsCorruptNotReused) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    ByteCursor cursor(0);
    for (int i = 0; i < 1000; ++i) {
        const uint8_t k[5] = {1, 0x80, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        file->AddKey(cursor, k, i + 1);
    }
    // Point the chain at a page in use.
    file->SetFirstFreePage(0, file->GetRootPageNo(0) == 1 ? 2 : 1);
    TPage* page = nullptr;
    EXPECT_EQ(CodeOf([&] { file->AllocPage(cursor, page); }), KAVORI_INDEXCORRUPT);
    file->SetFirstFreePage(0, 0);
}

// The record count is one a table can hold, as stored and after every step.
TEST_F(IndexFileTest, RecordCountStaysWithinTheTableLimit) {
    const struct {
        int32_t stored;
        int code;
    } cases[] = {
        {0, 0},
        {200000000, 0},
        {200000001, KAVORI_HEADERCORRUPT},
        {2147483647, KAVORI_HEADERCORRUPT},
        {-1, KAVORI_HEADERCORRUPT},
    };
    auto primary = [](TIndexFile& f) { f.SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data()); };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckDamagedHeader(this, folder, table, primary,
                                     [&](Bytes& b) { StoreLE<int32_t>(&b[kIdxRecordCountOfs], c.stored); }),
                  c.code)
            << c.stored;
    }
    auto file = Created();
    file->SetRecordCount(200000000);
    EXPECT_EQ(CodeOf([&] { file->IncRecordCount(); }), KAVORI_HEADERCORRUPT);
    // A refused step must leave the count as it was, both here at the upper limit and below at 0.
    EXPECT_EQ(file->GetRecordCount(), 200000000);
    file->DecRecordCount();
    EXPECT_EQ(file->GetRecordCount(), 199999999);
    file->SetRecordCount(0);
    EXPECT_EQ(CodeOf([&] { file->DecRecordCount(); }), KAVORI_HEADERCORRUPT);
    EXPECT_EQ(file->GetRecordCount(), 0);
}

// A free chain that reaches the full-text parameter page (one link changed) never hands it out as
// a tree page, whether the parameter page was read before or not; nothing reaches the file, and
// after the edit is given up every index and the parameters read back as they were.
TEST_F(IndexFileTest, FreeChainReachingTheParameterPageIsCorrupt) {
    const Bytes sound = WriteTableImage();
    Contents expected;
    int32_t params = 0;
    int32_t firstFree = 0;
    {
        auto file = NewFile();
        file->Open();
        expected = ReadContents(*file);
        params = file->GetParamPageNo(kSysTextSlot);
        firstFree = IndexDescInt(file->Descriptor(0), kIdxDescFirstFreeOfs);
    }
    ASSERT_FALSE(expected.Params.empty());
    ASSERT_NE(firstFree, 0);
    Bytes damaged = sound;
    // The number of the next free page stands 7 bytes into a free page. After this edit the
    // primary's chain leads from its first page straight to the parameter page.
    StoreLE<int32_t>(&damaged[static_cast<size_t>(firstFree) * kIndexPageSize + 7], params);
    // Both orders matter because a parameter page read earlier is already cached when the chain
    // reaches it, while otherwise its kind has to be found out from the file.
    for (bool paramsRead : {false, true}) {
        const std::string what = paramsRead ? "parameters read first" : "parameters not read";
        WriteFileBytes(folder.File("parts.IDX"), damaged);
        // Under the transaction lock the changed pages stay in memory, which the comparison of the
        // file's bytes at the end confirms.
        table.TransactionLock = true;
        auto file = NewFile();
        file->Open();
        file->CheckHeader();
        if (paramsRead) {
            EXPECT_EQ(ReadContents(*file).Params, expected.Params) << what;
        }
        int next = 2000;
        // The condition is never met, so an error has to end the run; getting through 3000 keys
        // would return 0 and fail the check.
        EXPECT_EQ(AddKeysUntil(*file, 0, next, [] { return false; }), KAVORI_INDEXCORRUPT) << what;
        // The first free page was taken as usual and the head moved on to the parameter page. The
        // refused page stays at the head and is not skipped.
        EXPECT_EQ(IndexDescInt(file->Descriptor(0), kIdxDescFirstFreeOfs), params) << what;
        Contents now = ReadContents(*file);
        // Only the secondary index is compared here, as the primary already holds the keys added
        // before the error.
        EXPECT_EQ(now.Keys[1], expected.Keys[1]) << what;
        EXPECT_EQ(now.Params, expected.Params) << what;
        // Given up the way a transaction is rolled back.
        file->ClearCache(false);
        // Both steps are needed: clearing the cache drops the changed pages, and rereading the
        // header brings back the roots and chain heads that fit the pages in the file.
        file->ReadHeader();
        ExpectSame(ReadContents(*file), expected, what);
        file->Close();
        EXPECT_EQ(ReadFileBytes(folder.File("parts.IDX")), damaged) << what;
    }
}

// A parameter page given back to its chain is written as a free page and taken again from it.
TEST_F(IndexFileTest, FreedParameterPageIsTakenAgain) {
    auto file = Created();
    ByteCursor cursor(kSysTextSlot);
    TPage* page = nullptr;
    file->AllocPage(cursor, page);
    page->SetPageKind(pkParameter);
    page->SetFullBufferSize();
    // No byte is zero, so the zeros found in the file later must come from writing the page as a
    // free one.
    std::memset(page->GetData(), 0x5A, kPageDataSize);
    // Remembered now, because the pointer is not to be used after the release.
    const int32_t number = page->PageNo;
    file->FreePage(cursor, *page);
    file->ReleasePage(page);
    file->WritePages(false);
    file->ClearCache(false);
    const Bytes image = ReadFileBytes(folder.File("parts.IDX"));
    ASSERT_EQ(image.size(), 2u * kIndexPageSize);
    EXPECT_NE(image[kIndexPageSize], pkParameter);
    EXPECT_TRUE(std::all_of(image.begin() + kIndexPageSize + kPageHeaderSize, image.end(),
                            [](uint8_t b) { return b == 0; }));
    // The cache was cleared, so the chain link and the page kind are taken from the stored page,
    // and the same number must come back.
    file->AllocPage(cursor, page);
    EXPECT_EQ(page->PageNo, number);
    file->ReleasePage(page);
}

// Two indexes' free chains crossed by one changed link: whichever index takes the shared page
// first, the other one is refused it inside the transaction instead of both trees using it.
TEST_F(IndexFileTest, CrossedFreeChainsNeverGiveOnePageToTwoIndexes) {
    const Bytes sound = WriteTableImage();
    Contents expected;
    int32_t first[2] = {0, 0};
    {
        auto file = NewFile();
        file->Open();
        expected = ReadContents(*file);
        for (uint8_t slot : {0, 1}) first[slot] = IndexDescInt(file->Descriptor(slot), kIdxDescFirstFreeOfs);
    }
    ASSERT_NE(first[0], 0);
    ASSERT_NE(first[1], 0);
    // The primary's chain now runs on into the secondary's.
    Bytes damaged = sound;
    StoreLE<int32_t>(&damaged[static_cast<size_t>(first[0]) * kIndexPageSize + 7], first[1]);
    // Both orders are tried because the shared page lies at different depths: it is second in the
    // primary's chain and first in the secondary's.
    for (uint8_t taker : {0, 1}) {
        const std::string what = taker == 0 ? "primary takes it first" : "secondary takes it first";
        WriteFileBytes(folder.File("parts.IDX"), damaged);
        table.TransactionLock = true;
        auto file = NewFile();
        file->Open();
        file->CheckHeader();
        const int32_t shared = first[1];
        // Reads the descriptor afresh on each call, so it follows the chain head while keys are
        // added.
        auto chainHead = [&](uint8_t slot) { return IndexDescInt(file->Descriptor(slot), kIdxDescFirstFreeOfs); };
        int next[2] = {2000, 2000};
        // The first index takes the shared page from its chain...
        const uint8_t other = static_cast<uint8_t>(1 - taker);
        // The primary's head goes from first[0] to the shared page and then past it, so stopping
        // needs a head that is neither of the two. The secondary starts at the shared page and
        // stops as soon as that is taken.
        ASSERT_EQ(AddKeysUntil(*file, taker, next[taker],
                               [&] { return chainHead(taker) != shared && chainHead(taker) != first[0]; }),
                  0)
            << what;
        // Guards against the run having ended at its limit of 3000 keys, which also returns 0.
        ASSERT_NE(chainHead(taker), shared) << what;
        // ...and the other one, reaching it too, is refused.
        EXPECT_EQ(AddKeysUntil(*file, other, next[other], [] { return false; }), KAVORI_INDEXCORRUPT) << what;
        ByteCursor cursor(taker);
        // `next` is one past the last key added. These keys must still be found after the other
        // index ran into its error, which shows that the shared page was not overwritten.
        for (int i = 2000; i < next[taker]; ++i) {
            int32_t link = 0;
            EXPECT_EQ(file->FindKey(cursor, TableKey(taker, i).data(), &link), TDescent::Done) << what << " " << i;
            EXPECT_EQ(link, i + 1) << what;
        }
        file->ClearCache(false);
        file->ReadHeader();
        ExpectSame(ReadContents(*file), expected, what);
        file->Close();
        EXPECT_EQ(ReadFileBytes(folder.File("parts.IDX")), damaged) << what;
    }
}

// A next page number that disagrees with the file's length is refused by the header check of the
// table's first open, and the refused file is left as it was. Opening the file alone does not
// compare (another process may be between writing its pages and its header), nor does a header
// read again because another writer changed it: the writer may count a page it has not written yet.
TEST_F(IndexFileTest, NextPageNumberMustMatchTheFileInTheHeaderCheck) {
    const Bytes sound = WriteTableImage();
    const int32_t next = LoadLE<int32_t>(&sound[kIdxNextPageOfs]);
    // The header takes the place of page 0, so the next page number equals the number of 4096-byte
    // blocks in the file: a header and one page make 8192 bytes and a next page number of 2.
    ASSERT_EQ(static_cast<int64_t>(next) * kIndexPageSize, static_cast<int64_t>(sound.size()));
    // One too low would hand out the last stored page a second time; one too high counts a page
    // the file does not have.
    for (int32_t delta : {-1, 1}) {
        Bytes damaged = sound;
        StoreLE<int32_t>(&damaged[kIdxNextPageOfs], next + delta);
        WriteFileBytes(folder.File("parts.IDX"), damaged);
        auto file = NewFile();
        EXPECT_EQ(CodeOf([&] { file->Open(); }), 0) << delta;
        EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), KAVORI_HEADERCORRUPT) << delta;
        file->Close();
        EXPECT_EQ(ReadFileBytes(folder.File("parts.IDX")), damaged) << delta;
    }
    WriteFileBytes(folder.File("parts.IDX"), sound);
    auto reader = NewFile();
    reader->Open();
    EXPECT_EQ(CodeOf([&] { reader->CheckHeader(); }), 0);
    auto writer = NewFile();
    writer->Open();
    ByteCursor cursor(kSysTextSlot);
    TPage* page = nullptr;
    writer->AllocPage(cursor, page);  // a new page at the end, held pinned
    EXPECT_EQ(page->PageNo, next);
    // The stored header now counts a page the file does not hold yet, the very state a reader may
    // meet between two writes.
    writer->WriteHeader(true);
    EXPECT_EQ(CodeOf([&] { EXPECT_TRUE(reader->HeaderChanged()); }), 0);
    EXPECT_EQ(reader->GetNextPageNo(0), next + 1);
    // The page stays pinned until the reader has been checked, so that it is not written out in
    // the meantime.
    writer->ReleasePage(page);
}

TEST_F(IndexFileTest, TemporaryIndexOutlivesAHeaderChangeOfAnotherWriter) {
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
    file->AddIndexDesc(MakeDesc("first", 5, true, 0).data());
    file->WriteHeader(true);
    file->Close();
    file = NewFile();
    file->Open();
    // Lives in this handle alone: the stored header does not mention it, so the other writer
    // neither sees it nor writes it back.
    file->AddIndexDesc(MakeDesc("scratch", 22, true, 0, {2}, true).data());
    ByteCursor cursor(2);
    const uint8_t key[22] = {1, 'Z'};
    file->AddKey(cursor, key, 8);

    auto other = NewFile();
    other->Open();
    other->IncRecordCount();
    other->WriteHeader(false);

    ASSERT_TRUE(file->HeaderChanged());
    EXPECT_EQ(file->GetRecordCount(), 1);
    ASSERT_EQ(file->GetIndexCount(), 2);
    EXPECT_EQ(IndexDescName(file->Descriptor(1)), "first");
    // The header read from the file has just one index, so the temporary descriptor has to be put
    // back after it, in the slot where it was. The cursor on slot 2 then still reaches its pages.
    EXPECT_EQ(IndexDescName(file->Descriptor(2)), "scratch");
    int32_t link = 0;
    EXPECT_EQ(file->FindKey(cursor, key, &link), TDescent::Done);
    EXPECT_EQ(link, 8);
}

// ---- Freeing a whole tree -------------------------------------------------------------------------

TEST_F(IndexFileTest, FreeTreeReturnsEveryPageOnceAndEmptiesTheIndex) {
    table.Session.IndexCacheBytes = 1 << 20;
    auto file = Created();
    file->SetPrimaryIndexDesc(MakeDesc("", 40, true, kcNone, {2}).data());
    ByteCursor cursor(0);
    // Keys long enough for three levels.
    const auto LongKey = [](int i) {
        Bytes key = TableKey(0, i);
        key.resize(40, 0);
        return key;
    };
    // At 40 bytes a key, a page holds at most 102, so 30,000 keys need 295 leaves or more. That is
    // more than one branch page can list, which forces the third level.
    for (int i = 0; i < 30000; ++i) file->AddKey(cursor, LongKey(i).data(), i + 1);
    TreeWalk before;
    WalkTree(*file, cursor, before);
    ASSERT_GE(before.Depth, 3);
    const int32_t pages = file->GetPageCount();
    // The pages in the tree and in the free chain add up to the whole file, so no page was lost
    // before the tree is freed.
    ASSERT_EQ(before.TreePages.size() + before.FreePages.size(), static_cast<size_t>(pages));

    file->FreeTree(cursor);
    EXPECT_EQ(file->GetRootPageNo(0), 0);
    TreeWalk after;
    WalkTree(*file, cursor, after);  // each free page once, or the walk raises
    EXPECT_EQ(after.EntryCount, 0u);
    EXPECT_EQ(after.FreePages.size(), static_cast<size_t>(pages));
    file->FreeTree(cursor);  // an empty index has nothing to free
    TreeWalk again;
    WalkTree(*file, cursor, again);
    EXPECT_EQ(again.FreePages, after.FreePages);

    // On disk as in memory: the keys added again take the freed pages, and the file does not grow.
    file->WritePages(false);
    file->WriteHeader(true);
    file->Close();
    file = NewFile();
    file->Open();
    TreeWalk reread;
    WalkTree(*file, cursor, reread);
    EXPECT_EQ(reread.FreePages.size(), static_cast<size_t>(pages));
    // The same keys in the same order build a tree of the same size, so the chain holds enough
    // pages. An unchanged page count then means that no new ones were added at the end.
    for (int i = 0; i < 30000; ++i) file->AddKey(cursor, LongKey(i).data(), i + 1);
    EXPECT_EQ(file->GetPageCount(), pages);
    TreeWalk rebuilt;
    rebuilt.WalkFreeChain = false;
    WalkTree(*file, cursor, rebuilt);
    EXPECT_EQ(rebuilt.EntryCount, 30000u);
}

// A tree of one page per level, `levels` deep: branch pages of one entry each down to one leaf.
void BuildPageChain(TIndexFile& file, ByteCursor& cursor, int levels) {
    // The pages are allocated and pinned first and filled afterwards, because a branch entry needs
    // the page number of the level below it.
    std::vector<TPage*> chain;
    for (int level = 1; level <= levels; ++level) {
        TPage* page = nullptr;
        file.AllocPage(cursor, page);
        chain.push_back(page);
    }
    const Bytes key = {1, 0x80, 0, 0, 1};
    for (int level = 1; level <= levels; ++level) {
        TPage& page = *chain[static_cast<size_t>(level - 1)];
        const bool leaf = level == levels;
        // The first level gets a root kind and the last one a leaf kind, so three levels give root
        // branch, branch and leaf, and a single level gives a root leaf.
        page.SetPageKind(leaf ? (level == 1 ? pkRootLeaf : pkLeaf) : (level == 1 ? pkRootBranch : pkBranch));
        int32_t at = 0;
        page.InsertEntry(key.data(), at);
        page.SetEntryLink(at, leaf ? 1 : chain[static_cast<size_t>(level)]->PageNo);
        // One key lies below each branch entry, since the whole chain ends in a leaf with one
        // entry.
        if (!leaf) page.SetEntryCount(at, 1);
    }
    file.SetRootPageNo(cursor.IndexSlot(), chain.front()->PageNo);
    for (TPage* page : chain) file.ReleasePage(page);
}

TEST_F(IndexFileTest, FreeTreeGoesDownSixtyFourLevelsAndNoFurther) {
    table.Session.IndexCacheBytes = 1 << 20;
    // Tries the deepest tree allowed and one level more, so the limit is checked from both sides.
    for (const int levels : {kMaxIndexLevels, kMaxIndexLevels + 1}) {
        auto file = Created();
        file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        ByteCursor cursor(0);
        BuildPageChain(*file, cursor, levels);
        const int32_t root = file->GetRootPageNo(0);
        const int code = CodeOf([&] { file->FreeTree(cursor); });
        if (levels <= kMaxIndexLevels) {
            EXPECT_EQ(code, 0) << levels;
            EXPECT_EQ(file->GetRootPageNo(0), 0) << levels;
        } else {
            EXPECT_EQ(code, KAVORI_INDEXCORRUPT) << levels;
            // The tree that is too deep keeps its root and the chain stays empty: no page may be
            // freed before the depth of the whole tree is known to be valid.
            EXPECT_EQ(file->GetRootPageNo(0), root) << levels;
            EXPECT_EQ(IndexDescInt(file->Descriptor(0), kIdxDescFirstFreeOfs), 0) << levels;
        }
        file->Close();
    }
}

TEST_F(IndexFileTest, FreeTreeOfADamagedTreeFreesNothing) {
    table.Session.IndexCacheBytes = 1 << 20;
    struct Damage {
        const char* what;
        // Changes the link of the root's second entry, given the links of its first two entries.
        std::function<int32_t(TIndexFile&, int32_t first, int32_t second)> link;
    };
    // The first two links would free a page twice or go round in circles, the next two lead to
    // pages the file does not have, and the last reaches a page that is already in the chain. The
    // tree looks normal apart from the one link.
    const std::vector<Damage> damages = {
        {"a child reached twice", [](TIndexFile&, int32_t first, int32_t) { return first; }},
        {"the root as its own child", [](TIndexFile& f, int32_t, int32_t) { return f.GetRootPageNo(0); }},
        {"the next page of the file", [](TIndexFile& f, int32_t, int32_t) { return f.GetPageCount() + 1; }},
        {"no page", [](TIndexFile&, int32_t, int32_t) { return 0; }},
        {"a free page",
         [](TIndexFile& f, int32_t, int32_t) {
             ByteCursor cursor(0);
             TPage* page = nullptr;
             f.AllocPage(cursor, page);
             const int32_t n = page->PageNo;
             // Freeing the page puts it at the head of the index's own chain, so the link returned
             // here leads from the tree to a free page.
             f.FreePage(cursor, *page);
             f.ReleasePage(page);
             return n;
         }},
    };
    for (const Damage& damage : damages) {
        auto file = Created();
        file->SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
        ByteCursor cursor(0);
        for (int i = 0; i < 3000; ++i) file->AddKey(cursor, TableKey(0, i).data(), i + 1);
        const int32_t root = file->GetRootPageNo(0);
        TPage* page = nullptr;
        ASSERT_TRUE(file->GetPage(cursor, root, false, page));
        ASSERT_TRUE(page->IsBranch());
        // The damage needs both entries, which are numbered from 1: the first supplies a link and
        // the second is overwritten.
        ASSERT_GE(page->Count, 2);
        const int32_t link = damage.link(*file, page->GetEntryLink(1), page->GetEntryLink(2));
        page->SetEntryLink(2, link);
        // The link is changed behind the engine's back, so the page is marked by hand; otherwise
        // the change could be lost if the page left the cache.
        page->Modified = true;
        file->ReleasePage(page);
        // Noted after the damage was done, as the last case itself allocates and frees a page and
        // so moves both the chain head and the page count.
        const int32_t firstFree = IndexDescInt(file->Descriptor(0), kIdxDescFirstFreeOfs);
        const int32_t pages = file->GetPageCount();

        // The faulty link is the root's second entry, so the pages under the first are sound and
        // come earlier in key order. Even those must not have been freed when the error is raised.
        EXPECT_EQ(CodeOf([&] { file->FreeTree(cursor); }), KAVORI_INDEXCORRUPT) << damage.what;
        EXPECT_EQ(file->GetRootPageNo(0), root) << damage.what;
        EXPECT_EQ(IndexDescInt(file->Descriptor(0), kIdxDescFirstFreeOfs), firstFree) << damage.what;
        EXPECT_EQ(file->GetPageCount(), pages) << damage.what;
        file->Close();
    }
}

}  // namespace
}  // namespace kavori
