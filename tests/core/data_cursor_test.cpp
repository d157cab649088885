/*
 * Drives TDataCursor end to end against table files in a test directory and checks returned
 * values, error codes, message text and the bytes left on disk. Most tests build a table with
 * MakeTable, point a cursor at it by name and open it. Several then damage the files with
 * PatchByte or change their mode behind the cursor's back. Rule-heavy areas are tables of rows run
 * in one loop, so a row must leave the directory and session fit for the next one. Definition and
 * PasswordAsker are the two local helpers: the first feeds the definition check and table
 * creation, the second plays the password routine.
 */
#include "engine/core/data_cursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/storage/char_classes.h"
#include "engine/storage/byte_order.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::ErrorCodeOf;
using testing::MakeField;
using testing::MakeTable;
using testing::UnitDefinition;

// Reads up to `count` bytes from the start of the file. The vector is cut to what was really read,
// so a short file gives fewer bytes and a file that can't be opened gives none; check the size
// before indexing where that can happen.
std::vector<uint8_t> FileBytes(const std::string& name, size_t count) {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Overwrites one byte in place. Opening with both in and out keeps the rest of the file and
// doesn't create a missing one. The stream closes on return, so the byte has been handed to the
// file before the test's next step.
void PatchByte(const std::string& name, int64_t offset, uint8_t value) {
    std::fstream io(name, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(offset);
    io.put(static_cast<char>(value));
}

// The message of the engine error `action` raises; empty when it raises none.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EKAVORIEngineError& e) {
        // Only engine errors turn into text here; another exception type passes through and fails
        // the test.
        return e.what();
    }
    return {};
}

// [Name string(10), Qty int32]: no auto-increment field, nothing required, no defaults.
TTableDefinition PlainDefinition() {
    // UnitDefinition supplies the rest of the definition; replacing its field list means the
    // record offsets must be set by hand as well.
    TTableDefinition def = UnitDefinition();
    def.Fields = {MakeField(1, "Name", ftString, 0, 10), MakeField(2, "Qty", ftInt32)};
    StoreLE<uint16_t>(&def.Fields[0][kFieldDescOffsetOfs], 9);
    // The first field starts at 9. A string(10) takes 11 bytes and one more byte goes with the
    // field, so Qty starts at 9 + 11 + 1 = 21.
    StoreLE<uint16_t>(&def.Fields[1][kFieldDescOffsetOfs], 9 + 11 + 1);
    return def;
}

// The name is stored with its length in the byte at fdName and the characters right after it, so
// the length byte, not a terminator, ends the string.
std::string SlotName(const TFieldDescImage& d) {
    return std::string(reinterpret_cast<const char*>(&d[fdName + 1]), d[fdName]);
}

uint16_t Offset(const TFieldDescImage& d) { return LoadLE<uint16_t>(&d[kFieldDescOffsetOfs]); }

using CursorTest = testing::DirectoryTest;

// ---- Options -------------------------------------------------------------------------------------

TEST_F(CursorTest, OptionsChangeOnlyWhileClosed) {
    MakeTable(*db, "T");
    TDataCursor c(db);
    // The extension is given on purpose: the cursor has to drop it and report plain "T".
    c.SetTableName("T.DAT");
    EXPECT_EQ(c.TableName(), "T");
    EXPECT_FALSE(c.RequestPassword());
    c.Open();

    struct Case {
        const char* option;
        std::function<void()> set;
    };
    // The closures hold `c` by reference, so the rows run one after another on the same open
    // cursor, and a setter that wrongly took effect would show in the checks after the loop.
    const Case refused[] = {
        {"table name", [&] { c.SetTableName("Other"); }},
        {"exclusive", [&] { c.SetExclusive(true); }},
        {"read-only", [&] { c.SetReadOnly(true); }},
        {"in-memory", [&] { c.SetInMemory(true); }},
        {"live result", [&] { c.SetLiveResult(true); }},
        {"temporary", [&] { c.SetTemporaryTable(true); }},
    };
    for (const Case& row : refused) {
        SCOPED_TRACE(row.option);
        // A setter that raised nothing would give an empty message, in which find returns npos, so
        // this also catches silent acceptance.
        EXPECT_NE(MessageOf(row.set).find("# 10031 The table 'T' is already in use"), std::string::npos);
    }
    EXPECT_EQ(c.TableName(), "T");
    EXPECT_FALSE(c.Exclusive());
    EXPECT_FALSE(c.ReadOnly());
    EXPECT_FALSE(c.InMemory());
    EXPECT_FALSE(c.LiveResult());
    EXPECT_FALSE(c.TemporaryTable());

    // Unchanged values and the result-table option pass on an open cursor.
    EXPECT_EQ(ErrorCodeOf([&] {
                  c.SetTableName("T");
                  c.SetLiveResult(false);
                  c.SetTemporaryTable(false);
                  c.SetResultTable(true);
              }),
              0);
    EXPECT_TRUE(c.ResultTable());
    EXPECT_EQ(c.GetServerVersion(), 32400.0);
}

// Asking for suppression on a table without an auto-increment field is not an error; the request
// just has no effect, and the flag still reads false.
TEST_F(CursorTest, AutoIncSuppressionNeedsAnAutoIncField) {
    MakeTable(*db, "Plain", PlainDefinition());
    MakeTable(*db, "T");
    for (const char* name : {"Plain", "T"}) {
        SCOPED_TRACE(name);
        TDataCursor c(db);
        c.SetTableName(name);
        c.Open();
        c.SuppressAutoInc(true);
        EXPECT_EQ(c.AutoIncSuppressed(), std::string(name) == "T");
    }
}

// ---- Field list --------------------------------------------------------------------------------------

TEST_F(CursorTest, LoadedFieldsCarryFlagsAndSources) {
    MakeTable(*db, "Plain", PlainDefinition());
    TTableDefinition checked = UnitDefinition();
    checked.Fields[1][fdRequired] = 1;
    // The default is text with a length byte in front: length 1, then the character '7'.
    checked.Fields[2][fdDefaultValue] = 1;
    checked.Fields[2][fdDefaultValue + 1] = '7';
    MakeTable(*db, "T", checked);

    TDataCursor p(db);
    p.SetTableName("Plain");
    p.Open();
    // Joined with ||, so one flag wrongly set is enough to fail the check.
    EXPECT_FALSE(p.HasAutoIncField() || p.HasValidityChecks() || p.HasDefaults() || p.HasComputedFields());

    TDataCursor c(db);
    c.SetTableName("T");
    c.Open();
    EXPECT_TRUE(c.HasAutoIncField());
    EXPECT_TRUE(c.HasValidityChecks());
    EXPECT_TRUE(c.HasDefaults());
    EXPECT_FALSE(c.HasComputedFields());
    ASSERT_EQ(c.FieldCount(), 3);
    EXPECT_EQ(c.FieldDescs()[1].QualifiedName, "T.Name");
    EXPECT_EQ(c.FieldDescs()[1].SourceFieldNo, 2);
    EXPECT_EQ(c.FieldDescs()[1].SourceDatabase, dir.Path);

    // A computed field is placed after the stored record.
    std::vector<TCursorFieldDesc> list(c.FieldDescs().begin(), c.FieldDescs().end());
    TCursorFieldDesc computed;
    computed.Desc = MakeField(4, "Total", ftInt32);
    computed.Desc[fdComputed] = 1;
    list.push_back(computed);
    // Read before SetFieldDefs, because the computed field makes the record larger. The old size
    // is then the offset expected for the new field.
    const uint16_t stored = c.RecordSize();
    c.SetFieldDefs(list);
    EXPECT_TRUE(c.HasComputedFields());
    EXPECT_EQ(Offset(c.FieldDescs()[3].Desc), stored);
    // An int32 takes 4 bytes plus the one byte that goes with a field, so the record grows by 5.
    EXPECT_EQ(c.RecordSize(), stored + 5);
}

// ---- Opening -------------------------------------------------------------------------------------------

TEST_F(CursorTest, OpenTwiceOpensOnce) {
    MakeTable(*db, "T");
    TDataCursor c(db);
    c.SetTableName("T");
    c.Open();
    c.Open();
    ASSERT_NE(c.Table(), nullptr);
    // The second Open must not raise the count. At 2, the single Close below would leave the table
    // in the directory's list.
    EXPECT_EQ(c.Table()->GetOpenCount(), 1);
    c.Close(false);
    EXPECT_TRUE(db->Tables().empty());
}

// Damages one header field per row, before the table is opened for the first time, and expects
// Open to refuse it and leave neither an open cursor nor a listed table.
TEST_F(CursorTest, FirstOpenerValidatesTheHeaders) {
    struct Case {
        const char* damage;
        int64_t offset;
        uint8_t value;
        uint16_t code;
        const char* message;
    };
    const Case cases[] = {
        {"version byte", dhVersion, 4, KAVORI_OLDVERSION, "The table 'T' is not the correct version"},
        {"BLOB block size", dhBlobBlockSize + 1, 0, KAVORI_HEADERCORRUPT, "Header information corrupt"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.damage);
        MakeTable(*db, "T");
        PatchByte(dir.Path + "T.DAT", row.offset, row.value);
        // The block size spans two bytes. The row has cleared the upper one and this sets the
        // lower one to 5, so the size reads as 5, far below the 63 that DefinitionRules expects to
        // be refused.
        if (row.offset == dhBlobBlockSize + 1) PatchByte(dir.Path + "T.DAT", dhBlobBlockSize, 5);
        TDataCursor c(db);
        c.SetTableName("T");
        EXPECT_EQ(ErrorCodeOf([&] { c.Open(); }), row.code);
        // This opens a second time to get the text. It also shows that the failed first attempt
        // left nothing behind that changes the outcome.
        EXPECT_NE(MessageOf([&] { c.Open(); }).find(row.message), std::string::npos);
        EXPECT_FALSE(c.IsOpen());
        EXPECT_TRUE(db->Tables().empty());
        // Frees the name, since the next row creates "T" again.
        EXPECT_EQ(db->DeleteTable("T", false), 0);
    }
}

// Version byte 4 makes a first open fail, as the test above shows. Here the table is already open
// in the same directory, so the second cursor must succeed without looking at the header on disk.
// The damage therefore has to come after first.Open().
TEST_F(CursorTest, SecondOpenerTrustsTheFirst) {
    MakeTable(*db, "T");
    TDataCursor first(db);
    first.SetTableName("T");
    first.Open();
    // Damaged on disk with a moved change counter: whoever took the read lock now would read it.
    PatchByte(dir.Path + "T.DAT", dhVersion, 4);
    PatchByte(dir.Path + "T.DAT", dhChangeCounter, 77);
    TDataCursor second(db);
    second.SetTableName("T");
    EXPECT_EQ(ErrorCodeOf([&] { second.Open(); }), 0);
    EXPECT_TRUE(second.IsOpen());
}

// Password routine for the tests: a static function with the object passed as its context, which
// counts how often it is asked. EncryptedTableNeedsItsPassword fills it by position, so the order
// of the members matters.
struct PasswordAsker {
    int calls = 0;
    int yesAnswers = 0;     // answers true this many times, then false
    bool addsPassword = false;
    // Used only when addsPassword is set; may stay null otherwise.
    TDataSession* session = nullptr;

    static bool Ask(void* context, TDataCursor*) {
        auto* self = static_cast<PasswordAsker*>(context);
        // Counted before the answer is chosen, so the first call compares 1 with yesAnswers.
        ++self->calls;
        if (self->addsPassword) {
            // The password goes to the session, not back to the caller; returning true tells Open
            // to try again, and it then finds it there.
            self->session->AddPassword("secret");
            return true;
        }
        // With yesAnswers 3, calls 1 to 3 return true and call 4 returns false, which gives the 4
        // calls expected in the table. With 0 the first call already gives up.
        return self->calls <= self->yesAnswers;
    }
};

// Runs Open with the password known, absent, or supplied by the routine. A "yes" without a new
// password makes Open ask again, so the routine has to say no in the end for Open to stop.
TEST_F(CursorTest, EncryptedTableNeedsItsPassword) {
    TTableDefinition def = UnitDefinition();
    def.Encrypted = true;
    def.Password = "secret";
    MakeTable(*db, "T", def);

    struct Case {
        const char* name;
        bool known;
        bool routine;
        int yesAnswers;
        bool addsPassword;
        uint16_t code;
        int calls;
    };
    const Case cases[] = {
        {"known to the session", true, true, 0, false, 0, 0},
        {"no routine", false, false, 0, false, KAVORI_NOTSUFFTABLERIGHTS, 0},
        {"routine gives up", false, true, 0, false, KAVORI_NOTSUFFTABLERIGHTS, 1},
        {"routine says yes but adds nothing", false, true, 3, false, KAVORI_NOTSUFFTABLERIGHTS, 4},
        {"routine adds it", false, true, 0, true, 0, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The session outlives the rows. Without this, the password added by the first row would
        // let the later ones open without asking.
        session.RemoveAllPasswords();
        if (row.known) session.AddPassword("secret");
        PasswordAsker asker{0, row.yesAnswers, row.addsPassword, &session};
        TDataCursor c(db);
        c.SetTableName("T");
        if (row.routine) c.SetPasswordCallback(&asker, PasswordAsker::Ask);
        std::string message;
        const uint16_t code = ErrorCodeOf([&] {
            // Keeps the text and rethrows, so one Open yields both the message and the code. A
            // second Open for the message would ask the routine again and spoil the call count.
            try {
                c.Open();
            } catch (const EKAVORIEngineError& e) {
                message = e.what();
                throw;
            }
        });
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(asker.calls, row.calls);
        EXPECT_EQ(c.IsOpen(), row.code == 0);
        if (row.code != 0) {
            EXPECT_NE(message.find("Insufficient rights to the table 'T', a password is required"), std::string::npos);
            EXPECT_TRUE(db->Tables().empty());
        }
    }
}

// A cursor reports a change only if it is shared and takes locks. Rows differ in how the table is
// opened; the outside write and the SyncHeaders call are the same for the three.
TEST_F(CursorTest, ChangesAreSeenOnlyByLockingSharedCursors) {
    struct Case {
        const char* name;
        bool exclusive;
        bool readOnlyFiles;
        bool changeSeen;
    };
    const Case cases[] = {
        {"shared", false, false, true},
        {"exclusive", true, false, false},
        {"read-only files", false, true, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        MakeTable(*db, "T");
        const char* exts[] = {"T.DAT", "T.IDX"};
        // Done before Open, because the cursor is expected to turn read-only and stop locking by
        // itself when it finds files it can't write; no option is set for that.
        if (row.readOnlyFiles) {
            for (const char* f : exts) {
                ASSERT_EQ(chmod((dir.Path + f).c_str(), 0444), 0);
            }
        }
        TDataCursor c(db);
        c.SetTableName("T");
        c.SetExclusive(row.exclusive);
        c.Open();
        EXPECT_EQ(c.ReadOnly(), row.readOnlyFiles);
        EXPECT_EQ(c.NoLocking(), row.readOnlyFiles);
        EXPECT_FALSE(c.HasTableChanged());
        // Another writer's header: its change counter moved, and the table takes it in.
        ASSERT_EQ(chmod((dir.Path + "T.DAT").c_str(), 0644), 0);
        PatchByte(dir.Path + "T.DAT", dhChangeCounter, 9);
        // PatchByte needed a writable file; the mode goes back so that the headers are synced
        // under the same conditions as at Open.
        if (row.readOnlyFiles) {
            ASSERT_EQ(chmod((dir.Path + "T.DAT").c_str(), 0444), 0);
        }
        // Brings the moved counter into the shared table object. The cursor is then asked whether
        // it sees a difference from what it knew when it opened.
        c.Table()->SyncHeaders();
        EXPECT_EQ(c.HasTableChanged(), row.changeSeen);
        c.Close(false);
        // Makes the files writable again before the delete, which frees the name for the next row.
        for (const char* f : exts) ASSERT_EQ(chmod((dir.Path + f).c_str(), 0644), 0);
        EXPECT_EQ(db->DeleteTable("T", false), 0);
    }
}

// A closed cursor can still read the header, and it must return the same bytes as a plain read of
// the file, on disk and in memory.
TEST_F(CursorTest, HeaderOfAClosedTable) {
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "on disk");
        TTableDefinition def = UnitDefinition();
        // Stored as 0 so that the two ways of reporting the size can be told apart below.
        def.BlobBlockSize = 0;
        def.Description = "Units";
        MakeTable(*db, "T", def, inMemory);
        TDataCursor c(db);
        c.SetTableName("T");
        // Must match the MakeTable call: in the second pass the disk table from the first one
        // still exists under the same name.
        c.SetInMemory(inMemory);
        TDataHeaderInfo closed;
        c.GetDataHeader(closed);
        EXPECT_EQ(closed.Description(), "Units");
        // While closed, the stored 0 is returned as it is, yet the data size is already worked out
        // from 512: 512 - 18 = 494. After Open the block size itself reads 512 as well.
        EXPECT_EQ(c.GetBlobBlockSize(), 0);
        EXPECT_EQ(c.GetBlobBlockDataSize(), 512 - 18);
        // The file's own first bytes, read as any user of it would.
        TFileHandler file;
        file.InMemory = inMemory;
        file.FileName = dir.Path + "T.DAT";
        file.Open();
        THeaderImage stored{};
        file.Seek(soFromBeginning, 0);
        file.Read(stored.data(), kDataHeaderSize);
        file.Close();
        EXPECT_EQ(closed.Bytes, stored);
        c.Open();
        EXPECT_EQ(c.GetDescription(), "Units");
        EXPECT_EQ(c.GetBlobBlockSize(), 512);
        EXPECT_EQ(c.GetBlobBlockDataSize(), 512 - 18);
    }
}

TEST_F(CursorTest, FailedDirectoryCloseReleasesEverythingOnce) {
    MakeTable(*db, "T", true);
    // The hook makes the directory's close fail. It returns the error as a negative number, and
    // the cursor raises it as the positive code.
    db->CloseTableFault = [](const TDataTable*) { return -static_cast<int32_t>(KAVORI_OSENOENT); };
    {
        // The inner scope destroys the cursor while the fault is still set, so the destructor has
        // to cope with it too.
        TDataCursor c(db);
        c.SetTableName("T");
        c.Open();
        EXPECT_EQ(ErrorCodeOf([&] { c.Close(false); }), KAVORI_OSENOENT);
        EXPECT_FALSE(c.IsOpen());
        EXPECT_EQ(c.CurrentRecord(), nullptr);
        EXPECT_EQ(c.FieldCount(), 0);
        // The fault is still in place, so a second close without an error shows that the
        // directory's close is not tried again.
        EXPECT_EQ(ErrorCodeOf([&] { c.Close(false); }), 0);
    }
    // Cleared so that nothing closed after this point runs into the fault.
    db->CloseTableFault = nullptr;
}

// ---- Table definitions ----------------------------------------------------------------------------------

// A definition under test: [ID autoinc, Name string(10), Qty int32, Notes memo], the primary index
// over Qty and room for the full-text index.
struct Definition {
    // Slot 0 is the primary index, with field number 3 (Qty) as its first key word; the zero words
    // after it end the list. The vector gets its full size at once because slots are addressed by
    // number, and the case with 31 secondary indexes writes slot 31.
    Definition() {
        fields = {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
                  MakeField(3, "Qty", ftInt32), MakeField(4, "Notes", ftBlob, fstMemo)};
        indexes.resize(kIndexSlotCount);
        SetIndexDescWord(indexes[0].data(), kIdxDescFieldNumbersOfs, 3);
    }
    // Writes the numbers as consecutive two-byte words from the first key position. Words beyond
    // the list keep their old value, so Keys(0, {0}) empties the primary by overwriting its one
    // entry, while a shorter list over a longer one would leave the tail.
    void Keys(int slot, std::initializer_list<uint16_t> numbers) {
        int k = 0;
        for (uint16_t n : numbers) SetIndexDescWord(indexes[slot].data(), kIdxDescFieldNumbersOfs + 2 * k++, n);
    }
    // The count goes up first, so the first secondary index lands in slot 1 and the primary in
    // slot 0 is untouched. Indexes start out unique; a test that wants another kind clears the
    // byte afterwards.
    void AddSecondary(const std::string& name, std::initializer_list<uint16_t> numbers) {
        ++secondaryCount;
        SetIndexDescName(indexes[secondaryCount].data(), name);
        indexes[secondaryCount][kIdxDescUniqueOfs] = 1;
        Keys(secondaryCount, numbers);
    }
    // The check corrects `fields` and `indexes` in place: trimmed names, offsets and key lengths
    // are written back, and that is what the verify functions read.
    void Check(TDataCursor& c) {
        c.CheckTableDefinition(languageId, 0, encrypted, password, blobBlockSize, fields, secondaryCount, indexes,
                               primaryOptional);
    }

    std::vector<TFieldDescImage> fields;
    std::vector<TIndexDescImage> indexes;
    uint8_t secondaryCount = 0;
    bool primaryOptional = false;
    bool encrypted = false;
    std::string password;
    uint16_t blobBlockSize = 512;
    uint16_t languageId = 0;
};

// Each row applies one change to a valid definition and states the outcome. Code 0 means accepted,
// followed by a look at the corrected definition; otherwise the error must also name the field and
// index given, or leave them empty.
TEST_F(CursorTest, DefinitionRules) {
    struct Case {
        const char* rule;
        std::function<void(Definition&)> setUp;
        uint16_t code;
        const char* field;
        const char* index;
        std::function<void(const Definition&)> verify;
    };
    const std::string longName(41, 'L');
    auto none = [](const Definition&) {};
    // A string(n) takes n + 2 bytes in a key. Two of 250 and one of 16 give 252 + 252 + 18 = 522,
    // which is accepted; 17 for the last gives 523, which is refused.
    auto bigStrings = [](Definition& d, uint8_t lastSize) {
        d.fields.push_back(MakeField(5, "A", ftString, 0, 250));
        d.fields.push_back(MakeField(6, "B", ftString, 0, 250));
        d.fields.push_back(MakeField(7, "C", ftString, 0, lastSize));
        d.Keys(0, {5, 6, 7});
    };
    const Case cases[] = {
        {"name trimmed", [](Definition& d) { d.fields[1] = MakeField(2, " Abc ", ftString, 0, 10); }, 0, "", "",
         [](const Definition& d) { EXPECT_EQ(SlotName(d.fields[1]), "Abc"); }},
        {"name cut to 30",
         [&](Definition& d) {
             // The length byte claims 41 while just kMaxFieldNameLength characters are copied, so
             // the check has to cut the length before it uses the name.
             d.fields[1][fdName] = static_cast<uint8_t>(longName.size());
             std::memcpy(&d.fields[1][fdName + 1], longName.data(), kMaxFieldNameLength);
         },
         0, "", "", [&](const Definition& d) { EXPECT_EQ(SlotName(d.fields[1]), longName.substr(0, 30)); }},
        {"name of 31 written over the description's length",
         [&](Definition& d) {
             d.fields[1][fdName] = 31;
             // The 31st 'L' falls on the description's length byte, which then reads 76. The check
             // must shorten the name and also bring that length down to kMaxFieldTextLength.
             std::memcpy(&d.fields[1][fdName + 1], longName.data(), 31);
         },
         0, "", "",
         [&](const Definition& d) {
             EXPECT_EQ(SlotName(d.fields[1]), longName.substr(0, 30));
             EXPECT_EQ(d.fields[1][fdDescription], kMaxFieldTextLength);
         }},
        {"names differing in case", [](Definition& d) { d.fields[2] = MakeField(3, "NAME", ftInt32); },
         KAVORI_INVALIDFIELDNAME, "Name", "", none},
        {"name starting with a digit", [](Definition& d) { d.fields[2] = MakeField(3, "9Qty", ftInt32); },
         KAVORI_INVALIDFIELDNAME, "9Qty", "", none},
        {"string of 250", [](Definition& d) { d.fields[1][kFieldDescSizeOfs] = 250; }, 0, "", "", none},
        {"string of 251", [](Definition& d) { d.fields[1][kFieldDescSizeOfs] = 251; }, KAVORI_INVALIDFLDTYPE, "Name",
         "", none},
        {"date size dropped", [](Definition& d) { d.fields.push_back(MakeField(5, "Day", ftDate, 0, 7)); }, 0, "", "",
         [](const Definition& d) { EXPECT_EQ(d.fields[4][kFieldDescSizeOfs], 0); }},
        {"auto-increment is the record id",
         [](Definition& d) { std::swap(d.fields[0], d.fields[2]); }, 0, "", "",
         [](const Definition& d) {
             // The auto-increment field lies on the record id and takes no room among the others.
             // The rest follow in list order from 9: Qty at 9, Name at 9 + 4 + 1 = 14, Notes at 14
             // + 11 + 1 = 26.
             EXPECT_EQ(Offset(d.fields[2]), kRecordIdOffset);  // ID, now third
             EXPECT_EQ(Offset(d.fields[0]), 9);                // Qty: int32
             EXPECT_EQ(Offset(d.fields[1]), 9 + 4 + 1);        // Name after it
             EXPECT_EQ(Offset(d.fields[3]), 9 + 4 + 1 + 11 + 1);
         }},
        {"second auto-increment", [](Definition& d) { d.fields.push_back(MakeField(5, "ID2", ftInt32, fstAutoInc)); },
         KAVORI_INVALIDFLDTYPE, "ID2", "", none},
        {"bad default", [](Definition& d) { d.fields[2][fdDefaultValue] = 1, d.fields[2][fdDefaultValue + 1] = 'x'; },
         KAVORI_INVALIDVCHKSTRUCT, "Qty", "", none},
        {"password of 15", [](Definition& d) { d.encrypted = true, d.password = std::string(15, 'p'); }, 0, "", "",
         none},
        {"password of 16", [](Definition& d) { d.encrypted = true, d.password = std::string(16, 'p'); },
         KAVORI_INVALIDPASSWORD, "", "", none},
        {"password of blanks", [](Definition& d) { d.encrypted = true, d.password = "   "; }, KAVORI_INVALIDPASSWORD,
         "", "", none},
        {"1,025 fields",
         [](Definition& d) {
             // Four fields are there already, so this adds F5 to F1025. The names differ and are
             // valid, which leaves the number of fields as the only thing to refuse.
             while (d.fields.size() < 1025) {
                 const uint16_t n = static_cast<uint16_t>(d.fields.size() + 1);
                 d.fields.push_back(MakeField(n, "F" + std::to_string(n), ftInt16));
             }
         },
         KAVORI_FLDLIMIT, "", "", none},
        {"BLOB block size 63", [](Definition& d) { d.blobBlockSize = 63; }, KAVORI_BLOBLIMIT, "", "", none},
        {"language outside the list", [](Definition& d) { d.languageId = 0x7777; }, KAVORI_CANNOTLOADLDDRV, "", "",
         none},
        {"31 secondary indexes",
         [](Definition& d) {
             // The names I1 to I31 are distinct, so the refusal comes from the count and not from
             // the rule on duplicate names.
             for (int i = 1; i <= 31; ++i) d.AddSecondary("I" + std::to_string(i), {3});
         },
         KAVORI_INDEXLIMIT, "", "", none},
        {"key fields 1,0,3", [](Definition& d) { d.Keys(0, {1, 0, 3}); }, KAVORI_INVALIDIDXDESC, "0", "Primary", none},
        {"key fields 1,3,0,0", [](Definition& d) { d.AddSecondary("ByQty", {1, 3, 0, 0}); }, 0, "", "",
         [](const Definition& d) { EXPECT_EQ(IndexDescFieldCount(d.indexes[1].data()), 2); }},
        {"unknown key field", [](Definition& d) { d.AddSecondary("ByX", {9}); }, KAVORI_INVALIDIDXDESC, "9", "ByX",
         none},
        {"secondary name starting with a digit", [](Definition& d) { d.AddSecondary("1st", {3}); },
         KAVORI_INVALIDINDEXNAME, "", "1st", none},
        {"two secondary indexes of one name",
         [](Definition& d) {
             // Index names are compared without regard to case, and the error names the earlier
             // one, "ByQty".
             d.AddSecondary("ByQty", {3});
             d.AddSecondary("BYQTY", {2});
         },
         KAVORI_INDEXEXISTS, "", "ByQty", none},
        {"empty optional primary",
         [](Definition& d) {
             d.Keys(0, {0});
             d.primaryOptional = true;
         },
         0, "", "", [](const Definition& d) { EXPECT_EQ(IndexDescKeyLength(d.indexes[0].data()), 0); }},
        {"empty primary", [](Definition& d) { d.Keys(0, {0}); }, KAVORI_INVALIDKEY, "", "Primary", none},
        {"key of 522 bytes", [&](Definition& d) { bigStrings(d, 16); }, 0, "", "",
         [](const Definition& d) { EXPECT_EQ(IndexDescKeyLength(d.indexes[0].data()), 522); }},
        {"key of 523 bytes", [&](Definition& d) { bigStrings(d, 17); }, KAVORI_INVALIDKEY, "", "Primary", none},
        {"non-unique key holds the record id",
         [](Definition& d) {
             d.AddSecondary("ByQty", {3});
             // A non-unique key has the 4-byte record id added: 5 bytes for Qty and its extra
             // byte, plus 4, makes 9.
             d.indexes[1][kIdxDescUniqueOfs] = 0;
         },
         0, "", "", [](const Definition& d) { EXPECT_EQ(IndexDescKeyLength(d.indexes[1].data()), 5 + 4); }},
        {"memo key", [](Definition& d) { d.AddSecondary("ByNotes", {4}); }, KAVORI_SEARCHCOLREQD, "Notes", "ByNotes",
         none},
        {"full-text over a memo",
         [](Definition& d) {
             // The full-text index has its own slot and is not counted in secondaryCount, which
             // stays 0. A memo is allowed as its key field, unlike in "memo key", and the key
             // length is 68 whatever the sizes of its fields here.
             SetIndexDescName(d.indexes[kSysTextSlot].data(), "Sys Text");
             d.Keys(kSysTextSlot, {2, 4});
         },
         0, "", "", [](const Definition& d) { EXPECT_EQ(IndexDescKeyLength(d.indexes[kSysTextSlot].data()), 68); }},
        {"full-text over a number",
         [](Definition& d) {
             SetIndexDescName(d.indexes[kSysTextSlot].data(), "Sys Text");
             d.Keys(kSysTextSlot, {3});
         },
         KAVORI_SEARCHCOLREQD, "Qty", "Sys Text", none},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.rule);
        // Built anew for each row, as both setUp and the check change it.
        Definition d;
        row.setUp(d);
        TDataCursor c(db);
        c.SetTableName("T");
        try {
            d.Check(c);
            // Reached only if nothing was raised, so a row that should be refused fails here.
            EXPECT_EQ(row.code, 0);
            row.verify(d);
        } catch (const EKAVORIEngineError& e) {
            EXPECT_EQ(e.ErrorCode, row.code);
            EXPECT_EQ(e.ErrorTable, "T");
            EXPECT_EQ(e.ErrorField, row.field);
            EXPECT_EQ(e.ErrorIndex, row.index);
        }
    }
}

// ---- Creating, deleting, renaming and backing up ------------------------------------------------------

TEST_F(CursorTest, CreatedTableReopensAsDefined) {
    Definition d;
    d.AddSecondary("ByName", {2});
    d.indexes[1][kIdxDescUniqueOfs] = 0;
    TDataCursor c(db);
    c.SetTableName("T");
    EXPECT_EQ(ErrorCodeOf([&] {
                  // The cursor is not exclusive yet, and creation is refused for that reason
                  // before the table exists; the same call succeeds once SetExclusive(true) is
                  // set.
                  c.CreateTable(0, 0, 3, 4, false, "", "", 512, d.fields, d.secondaryCount, d.indexes, false, nullptr,
                                {}, {}, false);
              }),
              KAVORI_NEEDEXCLACCESS);
    c.SetExclusive(true);
    c.CreateTable(0, 0, 3, 4, false, "", "", 512, d.fields, d.secondaryCount, d.indexes, false, nullptr, {}, {},
                  false);
    // Creating a table doesn't open it: the cursor stays closed and the directory lists nothing.
    EXPECT_FALSE(c.IsOpen());
    EXPECT_TRUE(db->Tables().empty());
    const std::vector<uint8_t> header = FileBytes(dir.Path + "T.DAT", kDataHeaderSize);
    // Stops the test before the fixed positions below are read from a buffer that is too short.
    ASSERT_EQ(header.size(), static_cast<size_t>(kDataHeaderSize));
    // The third and fourth arguments, 3 and 4, are stored as two-byte values at 107 and 109;
    // GetHeaderValueB and GetHeaderValueC return them after Open.
    EXPECT_EQ(LoadLE<uint16_t>(&header[107]), 3);
    EXPECT_EQ(LoadLE<uint16_t>(&header[109]), 4);

    c.Open();
    ASSERT_EQ(c.FieldCount(), d.fields.size());
    for (size_t i = 0; i < d.fields.size(); ++i) {
        // CreateTable wrote the offsets it worked out back into d.fields, so this compares the
        // stored layout with the one from the check.
        EXPECT_EQ(Offset(c.FieldDescs()[i].Desc), Offset(d.fields[i]));
    }
    for (uint8_t slot : {0, 1}) {
        TIndexDescImage stored{};
        c.Table()->GetIndexDesc(slot, stored.data());
        EXPECT_EQ(IndexDescKeyLength(stored.data()), IndexDescKeyLength(d.indexes[slot].data()));
    }
    // Name as string(10) takes 12 bytes in the key, and the index was made non-unique, so 4 bytes
    // of record id follow: 16.
    EXPECT_EQ(IndexDescKeyLength(d.indexes[1].data()), 12 + 4);
    EXPECT_EQ(c.GetHeaderValueB(), 3);
    EXPECT_EQ(c.GetHeaderValueC(), 4);
    c.Close(false);

    std::string message = MessageOf([&] {
        // The last argument decides what happens to an existing table: false refuses, true
        // replaces it. The third argument is now 1 instead of 3, so the header shows afterwards
        // that the file was written anew.
        c.CreateTable(0, 0, 1, 0, false, "", "", 512, d.fields, d.secondaryCount, d.indexes, false, nullptr, {}, {},
                      false);
    });
    EXPECT_NE(message.find("# 13060 The table 'T' already exists"), std::string::npos);
    EXPECT_EQ(ErrorCodeOf([&] {
                  c.CreateTable(0, 0, 1, 0, false, "", "", 512, d.fields, d.secondaryCount, d.indexes, false,
                                nullptr, {}, {}, true);
              }),
              0);
    EXPECT_EQ(LoadLE<uint16_t>(&FileBytes(dir.Path + "T.DAT", kDataHeaderSize)[107]), 1);
}

// Stop words and character sets passed to CreateTable are taken over by the cursor. A null word
// list or an empty set means the default, chosen separately for each: the first cursor gets its
// own words and space set but the default include set.
TEST_F(CursorTest, CreationTakesTheFullTextParameters) {
    Definition d;
    TLanguageStringList words;
    words.Add("ZAP");
    const TCharSet space = StrToCharSet(" ;");
    TDataCursor c(db);
    c.SetTableName("T");
    c.SetExclusive(true);
    c.CreateTable(0, 0, 1, 0, false, "", "", 512, d.fields, 0, d.indexes, false, &words, space, {}, false);
    EXPECT_TRUE(c.TextParamsModified());
    EXPECT_EQ(c.TextStopWords().Items(), std::vector<std::string>{"ZAP"});
    EXPECT_EQ(c.TextSpaceChars(), space);
    EXPECT_EQ(c.TextIncludeChars(), BuildIncludeChars());

    TDataCursor defaults(db);
    defaults.SetTableName("U");
    defaults.SetExclusive(true);
    defaults.CreateTable(0, 0, 1, 0, false, "", "", 512, d.fields, 0, d.indexes, false, nullptr, {}, {}, false);
    EXPECT_EQ(defaults.TextStopWords().Count(), 22);
    EXPECT_EQ(defaults.TextSpaceChars(), BuildSpaceChars());
}

TEST_F(CursorTest, FailedCheckCreatesNothing) {
    Definition d;
    // A zero between two key numbers is refused by the definition check, which has to run before
    // the first file is made.
    d.Keys(0, {1, 0, 3});
    TDataCursor c(db);
    c.SetTableName("T");
    c.SetExclusive(true);
    EXPECT_EQ(ErrorCodeOf([&] {
                  c.CreateTable(0, 0, 1, 0, false, "", "", 512, d.fields, 0, d.indexes, false, nullptr, {}, {},
                                false);
              }),
              KAVORI_INVALIDIDXDESC);
    EXPECT_FALSE(dir.Has("T.DAT") || dir.Has("T.IDX") || dir.Has("T.BLB"));
}

// The three operations need the table to themselves. A shared cursor blocks them whether it
// belongs to the same directory object or to another session over the same path. No operation
// succeeds, so one table serves the whole loop.
TEST_F(CursorTest, DeleteRenameAndBackupRefuseATableInUse) {
    TDataSession other;
    TDataDirectory* theirs = other.OpenDirectory("db", dir.Path);
    struct Op {
        const char* name;
        std::function<void(TDataCursor&)> run;
    };
    const Op ops[] = {
        {"delete", [](TDataCursor& c) { c.DeleteTable(); }},
        {"rename", [](TDataCursor& c) { c.RenameTable("U"); }},
        {"backup", [](TDataCursor& c) { c.BackupTable(); }},
    };
    // This table comes with a .BLB file, and the last check in the loop requires that file to
    // survive too.
    MakeTable(*db, "T", true);
    for (const Op& op : ops) {
        for (TDataDirectory* holder : {db, theirs}) {
            SCOPED_TRACE(std::string(op.name) + (holder == db ? " open here" : " open in another session"));
            TDataCursor user(holder);
            user.SetTableName("T");
            user.Open();
            TDataCursor c(db);
            c.SetTableName("T");
            EXPECT_EQ(ErrorCodeOf([&] { op.run(c); }), KAVORI_OSEACCES);
            // Releases the table before the next round, which opens it through the other holder.
            user.Close(false);
            EXPECT_TRUE(dir.Has("T.DAT") && dir.Has("T.IDX") && dir.Has("T.BLB"));
        }
    }
}

// Delete and rename must get through the header before touching a file, so a missing table and an
// encrypted one without its password give the same errors as a read would, and the files stay as
// they were.
TEST_F(CursorTest, DeleteAndRenameReadTheHeaderFirst) {
    TTableDefinition locked = UnitDefinition();
    locked.Encrypted = true;
    locked.Password = "secret";
    MakeTable(*db, "Locked", locked);
    struct Case {
        const char* name;
        const char* table;
        bool rename;
        uint16_t code;
    };
    const Case cases[] = {
        {"delete missing", "Missing", false, KAVORI_OSENOENT},
        {"rename missing", "Missing", true, KAVORI_OSENOENT},
        {"delete encrypted", "Locked", false, KAVORI_NOTSUFFTABLERIGHTS},
        {"rename encrypted", "Locked", true, KAVORI_NOTSUFFTABLERIGHTS},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TDataCursor c(db);
        c.SetTableName(row.table);
        EXPECT_EQ(ErrorCodeOf([&] { row.rename ? c.RenameTable("U") : c.DeleteTable(); }), row.code);
    }
    // The same table is used again below, so the refused calls must have left it whole and made no
    // "U".
    EXPECT_TRUE(dir.Has("Locked.DAT") && dir.Has("Locked.IDX"));
    EXPECT_FALSE(dir.Has("U.DAT"));

    session.AddPassword("secret");
    TDataCursor c(db);
    c.SetTableName("Locked");
    c.RenameTable("U");
    // Renaming moves the files but not the cursor's own table name, so the name has to be set to
    // "U" before the backup.
    EXPECT_EQ(c.TableName(), "Locked");
    EXPECT_TRUE(dir.Has("U.DAT") && !dir.Has("Locked.DAT"));
    c.SetTableName("U");
    c.BackupTable();
    // Backup renames instead of copying: .DAT becomes .DBK, .IDX becomes .IBK, and the original is
    // gone.
    EXPECT_TRUE(dir.Has("U.DBK") && dir.Has("U.IBK") && !dir.Has("U.DAT"));
    MakeTable(*db, "V");
    c.SetTableName("V");
    c.DeleteTable();
    EXPECT_FALSE(dir.Has("V.DAT") || dir.Has("V.IDX"));
}

// ---- Character classes and sets ------------------------------------------------------------------------

TEST(CharSets, ClassesAndDefaultSets) {
    const TCharSet space = BuildSpaceChars();
    const TCharSet include = BuildIncludeChars();
    struct Case {
        unsigned char c;
        bool identStart;
        bool inSpace;
        bool inInclude;
    };
    // The rows lie at the edges of the classes: 128 and 254 count as letters but 255 doesn't, 1 is
    // a space character but 0 is in neither set, and '!' and '"' are in neither set although '-'
    // is a space character.
    const Case cases[] = {
        {'A', true, false, true},  {'z', true, false, true},   {'_', true, false, true},  {'5', false, false, true},
        {128, true, false, true},  {254, true, false, true},   {255, false, false, false}, {' ', false, true, false},
        {1, false, true, false},   {0, false, false, false},   {'-', false, true, false}, {'\\', false, true, false},
        {'`', false, true, false}, {'!', false, false, false}, {'"', false, false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.c));
        EXPECT_EQ(IsIdentStartChar(row.c), row.identStart);
        EXPECT_EQ(CharSetHas(space, row.c), row.inSpace);
        EXPECT_EQ(CharSetHas(include, row.c), row.inInclude);
    }
    EXPECT_TRUE(IsIdentExtraChar('$') && !IsIdentChar('$'));

    const TCharSet set = StrToCharSet("ba\x01");
    // The string comes back in order of byte value, not in the order given. The expected literal
    // is split because a and b are hex digits and would otherwise become part of the \x01 escape.
    EXPECT_EQ(CharSetToStr(set), "\x01" "ab");
    // The round trip works because the include set lacks character 0, which is dropped on the way,
    // as the next check shows.
    EXPECT_EQ(StrToCharSet(CharSetToStr(include)), include);
    EXPECT_EQ(CharSetToStr(StrToCharSet(std::string(1, '\0'))), "");

    TLanguageStringList words;
    TCharSet s{};
    TCharSet i{};
    InitTextIndexDefaults(words, s, i);
    // Must hold before words[21] is read; 22 words make 21 the last index.
    ASSERT_EQ(words.Count(), 22);
    EXPECT_EQ(words[0], "A");
    EXPECT_EQ(words[21], "WILL");
}

}  // namespace
}  // namespace kavori
