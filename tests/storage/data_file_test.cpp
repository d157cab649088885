// Data file: header and descriptor layout, header checks, counters, free chain, encryption.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data_file_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/dates.h"

using namespace kavori;
using namespace kavori::testing;

namespace {

// Shared base of the data file tests. Every TDataFile is given a pointer to Table, so the fixture
// has to outlive the files; a file declared in a test body does so by itself, because it is
// destroyed before the fixture's members.
class DataFileTest : public ::testing::Test {
protected:
    // Joins the parts with no separator between them, so Dir.Path has to end in one. A test that
    // needs a second file passes another base name, which keeps it apart from units.DAT.
    std::string Name(const std::string& base = "units") { return Dir.Path + base + ".DAT"; }

    ScratchDir Dir;
    FakeTable Table;
};

// Pins the stored format byte by byte: a 127-byte header, then one 768-byte descriptor for each of
// three fields, 127 + 3 * 768 = 2431, and no records. A change in the position or width of a
// header field fails here even when writer and reader still agree with each other.
TEST_F(DataFileTest, NewTableHeaderIsByteExact) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name(), false, {}, "Units");
    // The stored stamp is a day count that lies 693594 below the one rtl::Now() returns, so the
    // same shift is applied before the two are compared.
    const double before = rtl::Now() - 693594.0;
    file.Close();

    const std::vector<uint8_t> bytes = ReadWholeFile(Name());
    ASSERT_EQ(bytes.size(), 2431u);
    // clang-format off
    const uint8_t expected[kDataHeaderSize] = {
        0x01, 0x00, 0x00, 0x00,                          // change counter
        0x00, 0x00, 0x00, 0x00,                          // BLOB block size
        0x05,                                            // version
        0x00, 0x00, 0x00, 0x00,                          // first free
        0x01, 0x00, 0x00, 0x00,                          // next record number
        0x00, 0x00, 0x00, 0x00,                          // last auto-increment
        0x1A, 0x00,                                      // record size 26
        0x03, 0x00,                                      // field count
        0x00, 0x00,                                      // BLOB field count
        0, 0, 0, 0, 0, 0, 0, 0,                          // last-update stamp (checked below)
        0x05, 'U', 'n', 'i', 't', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // description
        0x00,                                            // encrypted
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // password
        0x00, 0x00,                                      // language id
        0x00, 0x00,                                      // sort id
        0x01, 0x00,                                      // user major version
        0x02, 0x00,                                      // user minor version
        0x01,                                            // modified, as it stood
        0x00, 0x00, 0x00, 0x00,                          // last BLOB id
        0x90, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // engine version 32400
        0x00, 0x00, 0x00,                                // reserved
    };
    // clang-format on
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + kDataHeaderSize);
    // The stamp differs from run to run, so it is taken out with memcpy, which needs no alignment,
    // and compared by itself. The unit is days, so 1.0 / 24 allows one hour.
    double stamp;
    std::memcpy(&stamp, &header[dhLastUpdate], 8);
    EXPECT_NEAR(stamp, before, 1.0 / 24);
    // With the stamp zeroed, the rest of the header can be compared with the table above in one
    // step.
    std::memset(&header[dhLastUpdate], 0, 8);
    EXPECT_EQ(header, std::vector<uint8_t>(expected, expected + kDataHeaderSize));

    // The descriptors follow, in field order.
    const uint8_t* d = bytes.data() + kDataHeaderSize;
    // A record opens with nine bytes, and the first field lies inside them at 5. Field 2 follows
    // at 9 and takes one leading byte plus 11 stored bytes, so field 3 starts at 9 + 12 = 21. That
    // one takes 1 + 4 bytes, which gives the record size of 26.
    const uint16_t offsets[] = {5, 9, 21};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* di = d + i * kDataFieldDescSize;
        EXPECT_EQ(U16(di + fdNumber), i + 1);
        EXPECT_EQ(U16(di + kFieldDescOffsetOfs), offsets[i]);
    }
    const uint8_t* name = d + kDataFieldDescSize;  // field 2
    // Names are stored as a length byte followed by the characters, so the text starts one byte
    // after fdName and its length is read from fdName itself.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + fdName + 1), name[fdName]), "Name");
    EXPECT_EQ(name[kFieldDescTypeOfs], ftString);
    EXPECT_EQ(name[kFieldDescSizeOfs], 10);
    // A string of declared size 10 takes 11 bytes, one more for the zero that ends it. Other tests
    // rely on that zero when they read the text straight from a record buffer.
    EXPECT_EQ(name[kFieldDescPhysSizeOfs], 11);
}

// Round trip through the disk. The inner block ends the first handle's life before the second
// opens the file, so what is checked afterwards comes from the stored bytes and not from the
// writer's memory.
TEST_F(DataFileTest, ReopenedTablePassesItsChecks) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name());
        AppendUnit(file, "alpha", 1);
        AppendUnit(file, "beta", 2);
        // Records go out before the header. If the order were turned round, the header would for a
        // moment count records that the file does not hold yet.
        file.WriteRecords();
        file.WriteHeader(false);
    }
    TDataFile file(&Table);
    file.FileName = Name();
    file.Open();
    EXPECT_NO_THROW(file.CheckVersion());
    EXPECT_NO_THROW(file.CheckHeader());
    EXPECT_FALSE(file.HeaderModified());
    EXPECT_EQ(file.GetPhysicalRecordCount(), 2);
    EXPECT_EQ(file.GetLastAutoIncValue(), 2);
    EXPECT_EQ(file.GetRecordSize(), 26);
    // Both figures follow from the record size by whole division: 8192 / 26 = 315 records for one
    // read ahead and 16384 / 26 = 630 for the cache.
    EXPECT_EQ(file.GetReadAheadCount(), 8192 / 26);
    EXPECT_EQ(file.CacheCapacity(), 16384u / 26);
    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, 2, false, false, true, r));
    // Field 2 starts at offset 9 with its leading byte, so its text starts at 10.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetBuffer() + 10)), "beta");
    EXPECT_EQ(r->GetRecordId(), 2);
    EXPECT_EQ(I32(r->GetBuffer() + 1), 2);
    // GetRecord hands the record out pinned, so each successful call here is paired with a
    // ReleaseRecord.
    file.ReleaseRecord(r);
}

// The file ends right after its descriptors. Next record number 1 stands for no records, so a data
// area of zero bytes is the size CheckHeader expects.
TEST_F(DataFileTest, EmptyFileWithNoRecordsIsAccepted) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name());
    }
    TDataFile file(&Table);
    file.FileName = Name();
    file.Open();
    EXPECT_NO_THROW(file.CheckHeader());
    EXPECT_EQ(file.GetNextRecordNo(), 1);
}

// A table of n string(250) fields and one bytes field of the given size.
std::vector<TFieldDescImage> WideFields(int strings, uint8_t lastBytes) {
    std::vector<TFieldDescImage> f;
    // Each of these fields takes 252 bytes in a record: one leading byte, 250 characters and the
    // closing zero. The bytes field at the end has no closing zero, so its size tunes the total to
    // the byte.
    for (int i = 1; i <= strings; ++i) f.push_back(MakeField(static_cast<uint16_t>(i), "F" + std::to_string(i), ftString, 0, 250));
    f.push_back(MakeField(static_cast<uint16_t>(strings + 1), "LAST", ftBytes, 0, lastBytes));
    LayOut(f);
    return f;
}

// The record size is stored in 16 bits, so 65535 is the largest that fits. Here 9 opening bytes +
// 260 * 252 + (1 + 5) = 65535 is accepted, and one byte more in the last field is refused.
TEST_F(DataFileTest, RecordSizeLimit) {
    TDataFile file(&Table);
    file.FileName = Name();
    file.InitHeader(0, 0, 0, 0, false, {}, {}, 0, WideFields(260, 5));
    EXPECT_EQ(file.GetRecordSize(), 65535);
    file.WriteFieldDescs();
    file.WriteHeader(false);
    file.Close();

    TDataFile other(&Table);
    other.FileName = Name("wide");
    // The size check has to come before the file is made: after the refusal no file of that name
    // may exist.
    EXPECT_EQ(ErrorCodeOf([&] { other.InitHeader(0, 0, 0, 0, false, {}, {}, 0, WideFields(260, 6)); }),
              KAVORI_RECTOOBIG);
    EXPECT_FALSE(FileExistsOnDisk(Name("wide")));

    // The widest table still opens and holds records.
    TDataFile again(&Table);
    again.FileName = Name();
    again.Open();
    EXPECT_NO_THROW(again.CheckHeader());
    AppendUnit(again, "", 0);
    again.WriteRecords();
    again.WriteHeader(false);
    // One record of the largest size lies behind the descriptors, so the file grows by exactly
    // 65535 bytes, with no rounding or padding.
    EXPECT_EQ(again.GetFileSize(), again.GetDataStart() + 65535);
}

// The limits on BLOB fields are tried on both sides: 128 fields pass and 129 do not, and the same
// error code covers a block size out of range.
TEST_F(DataFileTest, BlobFieldLimit) {
    auto blobs = [](int count) {
        std::vector<TFieldDescImage> f;
        for (int i = 1; i <= count; ++i) f.push_back(MakeField(static_cast<uint16_t>(i), "B" + std::to_string(i), ftBlob));
        LayOut(f);
        return f;
    };
    TDataFile file(&Table);
    file.FileName = Name();
    file.InitHeader(0, 0, 0, 0, false, {}, {}, 0, blobs(128));
    EXPECT_EQ(file.GetBlobFieldCount(), 128);
    file.Close();
    TDataFile other(&Table);
    other.FileName = Name("more");
    EXPECT_EQ(ErrorCodeOf([&] { other.InitHeader(0, 0, 0, 0, false, {}, {}, 0, blobs(129)); }), KAVORI_BLOBLIMIT);
    // A BLOB block size must leave data bytes after the 18-byte block header and fit 16 bits.
    for (const int32_t size : {-512, 1, 18, 65536, 66048}) {
        TDataFile refused(&Table);
        refused.FileName = Name("size");
        EXPECT_EQ(ErrorCodeOf([&] { refused.InitHeader(0, 0, 0, 0, false, {}, {}, size, blobs(1)); }), KAVORI_BLOBLIMIT)
            << size;
    }
    // 19 leaves a single data byte and 65535 is the largest 16-bit value. Zero is no size of its
    // own but asks for the default, which is why 512 is expected back.
    for (const int32_t size : {0, 19, 4096, 65535}) {
        TDataFile accepted(&Table);
        accepted.FileName = Name("size");
        accepted.InitHeader(0, 0, 0, 0, false, {}, {}, size, blobs(1));
        EXPECT_EQ(accepted.GetBlobBlockSize(), size == 0 ? 512 : size);
    }
}

// Open accepts the patched file, so the version is judged only when CheckVersion or CheckHeader is
// called. A caller that stops after Open has not had the version checked.
TEST_F(DataFileTest, WrongVersionIsRefusedWithItsMessage) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name());
    }
    PatchFile(Name(), dhVersion, {4});
    TDataFile file(&Table);
    file.FileName = Name();
    file.Open();
    const std::optional<EKAVORIEngineError> error = EngineErrorOf([&] { file.CheckVersion(); });
    ASSERT_TRUE(error) << "no error";
    EXPECT_EQ(error->ErrorCode, KAVORI_OLDVERSION);
    EXPECT_NE(std::string(error->what()).find("The table 'x' is not the correct version"), std::string::npos)
        << error->what();
    // CheckHeader covers the version too and gives the same code, so a file of another version is
    // reported as such and not as corrupt.
    EXPECT_EQ(ErrorCodeOf([&] { file.CheckHeader(); }), KAVORI_OLDVERSION);
}

TEST_F(DataFileTest, UnknownLanguageIsRefused) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name());
    }
    // The field is 16 bits wide, so the patch has to be a uint16_t; a wider value would run into
    // the sort id stored right behind it.
    PatchFile(Name(), dhLanguageId, Bytes<uint16_t>(0x3FF));
    TDataFile file(&Table);
    file.FileName = Name();
    file.Open();
    EXPECT_EQ(ErrorCodeOf([&] { file.CheckHeader(); }), KAVORI_CANNOTLOADLDDRV);
}

// Unlike the version, a field count of 1025 is refused by Open itself. The object must then be
// back in its closed state, with no handle kept.
TEST_F(DataFileTest, FailedOpenLeavesTheFileClosed) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name());
    }
    PatchFile(Name(), dhFieldCount, Bytes<uint16_t>(1025));
    TDataFile file(&Table);
    file.FileName = Name();
    EXPECT_EQ(ErrorCodeOf([&] { file.Open(); }), KAVORI_HEADERCORRUPT);
    EXPECT_FALSE(file.IsOpen);
    // No handle was left behind: an exclusive open succeeds.
    TDataFile exclusive(&Table);
    exclusive.FileName = Name();
    exclusive.Exclusive = true;
    EXPECT_EQ(ErrorCodeOf([&] { exclusive.Open(); }), KAVORI_HEADERCORRUPT);
    PatchFile(Name(), dhFieldCount, Bytes<uint16_t>(3));
    // The same object opens once the count is repaired, so a failed Open leaves nothing in it that
    // blocks another try.
    EXPECT_NO_THROW(exclusive.Open());
}

// One way to damage a sound file: the bytes to write and where. A negative offset writes nothing
// and makes the file seven bytes longer instead.
struct Damage {
    const char* what;
    int64_t offset;  // from the file start; descriptors start at 127
    std::vector<uint8_t> bytes;
};

// Takes the scratch directory and table from DataFileTest and adds the parameter, so each damage
// runs as a test of its own on a freshly made file.
class DamagedHeaderTest : public DataFileTest, public ::testing::WithParamInterface<Damage> {};

// Turns a field number, counted from 1, and an offset inside its descriptor into an offset in the
// file. For field 3 the descriptor starts at 127 + 2 * 768 = 1663.
constexpr int64_t Desc(int field, size_t offset) {
    return kDataHeaderSize + int64_t{field - 1} * kDataFieldDescSize + static_cast<int64_t>(offset);
}

TEST_P(DamagedHeaderTest, GivesHeaderCorruptNeverACrash) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name());
        // Four records make the next record number 5 and the file 2431 + 4 * 26 = 2535 bytes long.
        // The counts in the list below are chosen against these figures.
        for (int i = 0; i < 4; ++i) AppendUnit(file, "u" + std::to_string(i), i);
        file.WriteRecords();
        file.WriteHeader(false);
    }
    const Damage& damage = GetParam();
    if (damage.offset >= 0)
        PatchFile(Name(), damage.offset, damage.bytes);
    else
        std::filesystem::resize_file(Name(), std::filesystem::file_size(Name()) + 7);  // a partial record
    TDataFile file(&Table);
    file.FileName = Name();
    // Some damage stops Open, for instance a field count of 1025, and some may pass it and be left
    // to CheckHeader. Both run in one call, so a case needs only one of them to raise the error.
    EXPECT_EQ(ErrorCodeOf([&] {
                  file.Open();
                  file.CheckHeader();
              }),
              KAVORI_HEADERCORRUPT)
        << damage.what;
}

// With four records stored, next record number 9 claims eight and 2 claims one. Field 2 fills
// bytes 9 to 20, so offset 20 for field 3 overlaps it, and offset 10 for field 2 leaves a gap. The
// name nAMe counts as a duplicate because names are compared without regard to case, and
// 9999999999 does not fit a 32-bit integer. The cases are named by index because gtest takes only
// letters, digits and underscores in a test name, while the descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Flips, DamagedHeaderTest,
    ::testing::Values(
        Damage{"partial record at the end", -1, {}},
        Damage{"record count beyond the file", dhNextRecordNo, Bytes<int32_t>(9)},
        Damage{"record count below the file", dhNextRecordNo, Bytes<int32_t>(2)},
        Damage{"huge record count", dhNextRecordNo, Bytes<int32_t>(0x7FFFFFFF)},
        Damage{"first free beyond the file", dhFirstFree, Bytes<int32_t>(6)},
        Damage{"negative first free", dhFirstFree, Bytes<int32_t>(-3)},
        Damage{"record size", dhRecordSize, Bytes<uint16_t>(27)},
        Damage{"record size zero", dhRecordSize, Bytes<uint16_t>(0)},
        Damage{"too many fields", dhFieldCount, Bytes<uint16_t>(1025)},
        Damage{"field count past the file", dhFieldCount, Bytes<uint16_t>(1000)},
        Damage{"one field less", dhFieldCount, Bytes<uint16_t>(2)},
        Damage{"overlapping offsets", Desc(3, kFieldDescOffsetOfs), Bytes<uint16_t>(20)},
        Damage{"offset past its place", Desc(2, kFieldDescOffsetOfs), Bytes<uint16_t>(10)},
        Damage{"auto-increment offset", Desc(1, kFieldDescOffsetOfs), Bytes<uint16_t>(9)},
        Damage{"duplicate name", Desc(3, fdName), {4, 'n', 'A', 'M', 'e'}},
        Damage{"empty name", Desc(2, fdName), {0}},
        Damage{"name length beyond its slot", Desc(2, fdName), {31}},
        Damage{"name starting with a digit", Desc(2, fdName + 1), {'1'}},
        Damage{"field number", Desc(2, fdNumber), Bytes<uint16_t>(3)},
        Damage{"type 0", Desc(3, kFieldDescTypeOfs), {0}},
        Damage{"unknown type", Desc(3, kFieldDescTypeOfs), {99}},
        Damage{"string size above 250", Desc(2, kFieldDescSizeOfs), {251}},
        Damage{"declared size on an integer", Desc(3, kFieldDescSizeOfs), {4}},
        Damage{"decimals on an integer", Desc(3, kFieldDescDecimalsOfs), {2}},
        Damage{"invalid default", Desc(3, fdDefaultValue), {3, 'a', 'b', 'c'}},
        Damage{"minimum out of range", Desc(3, fdMinValue), {10, '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'}},
        Damage{"text length beyond its slot", Desc(3, fdMaxValue), {200}},
        Damage{"description length beyond its slot", Desc(1, fdDescription), {51}},
        Damage{"BLOB block size beyond 16 bits", dhBlobBlockSize, Bytes<int32_t>(65536 + 512)},
        Damage{"BLOB block size without data bytes", dhBlobBlockSize, Bytes<int32_t>(18)}),
    [](const ::testing::TestParamInfo<Damage>& info) { return "Case" + std::to_string(info.index); });

// The counterpart of the damaged constants: values the check must not refuse. They cover keywords
// in either case, a date literal, the lowest 16-bit integer, a boolean word and a field name that
// starts with an underscore.
TEST_F(DataFileTest, ValidConstantsPassTheCheck) {
    std::vector<TFieldDescImage> f{MakeField(1, "D", ftDate), MakeField(2, "T", ftTimeStamp),
                                   MakeField(3, "N", ftInt16), MakeField(4, "_B", ftBoolean)};
    // Stores a text as length byte plus characters, with no closing zero. It does not look at the
    // size of the slot, so the text passed in has to fit.
    auto put = [](TFieldDescImage& d, size_t slot, const std::string& text) {
        d[slot] = static_cast<uint8_t>(text.size());
        std::memcpy(&d[slot + 1], text.data(), text.size());
    };
    put(f[0], fdDefaultValue, "current_date");
    put(f[0], fdMinValue, "2000-01-01");
    put(f[1], fdDefaultValue, "CURRENT_TIME");
    put(f[2], fdMaxValue, "-32768");
    put(f[3], fdDefaultValue, "true");
    LayOut(f);
    {
        TDataFile file(&Table);
        file.FileName = Name();
        file.InitHeader(0, 0, 0, 0, false, {}, {}, 0, f);
        file.WriteFieldDescs();
        file.WriteHeader(false);
    }
    TDataFile file(&Table);
    file.FileName = Name();
    file.Open();
    EXPECT_NO_THROW(file.CheckHeader());
}

// Follows the change counter step by step: 1 after creation, 2 after a forced write, 3 when the
// header is marked changed and 4 when that change is written. A change therefore counts twice,
// once in memory and once on the way out.
TEST_F(DataFileTest, HeaderWritesCountAndClearTheModifiedFlag) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name());
    EXPECT_EQ(file.GetChangeCounter(), 1);
    EXPECT_FALSE(file.HeaderModified());
    // An unforced write of a clean header does nothing and says so by returning false, so callers
    // can call it without first asking whether there is a change.
    EXPECT_FALSE(file.WriteHeader(false));
    EXPECT_TRUE(file.WriteHeader(true));
    EXPECT_EQ(file.GetChangeCounter(), 2);
    EXPECT_EQ(ReadWholeFile(Name())[dhModified], 0);  // forced write of a clean header
    file.MarkHeaderChanged();
    EXPECT_EQ(file.GetChangeCounter(), 3);
    EXPECT_TRUE(file.HeaderModified());
    // The counter is the first field of the file. It still reads 2 while memory holds 3, which
    // shows that marking the header does not touch the disk.
    EXPECT_EQ(I32(ReadWholeFile(Name()).data()), 2);  // nothing written yet
    EXPECT_TRUE(file.WriteHeader(false));
    EXPECT_EQ(I32(ReadWholeFile(Name()).data()), 4);
}

// The change counter only has to differ after a write: past its largest value it wraps.
TEST_F(DataFileTest, ChangeCounterWrapsAtItsLimit) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name());
    }
    PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(0x7FFFFFFF));
    TDataFile file(&Table);
    file.FileName = Name();
    file.Open();
    file.MarkHeaderChanged();
    // Marking steps from 0x7FFFFFFF to the lowest value and the write adds one more. Counters must
    // therefore be compared for being different, never for being larger.
    EXPECT_EQ(file.GetChangeCounter(), INT32_MIN);
    EXPECT_TRUE(file.WriteHeader(false));
    EXPECT_EQ(file.GetChangeCounter(), INT32_MIN + 1);
}

// A file cut to nothing under an open table (by another program) is a read error at the next
// change check, never a fault; once whole again, the check reads it as before.
TEST_F(DataFileTest, ChangeCheckOfAFileCutShortIsAReadError) {
    {
        TDataFile writer(&Table);
        CreateUnitTable(writer, Name());
        AppendUnit(writer, "u", 1);
        writer.WriteRecords();
        writer.WriteHeader(false);
    }
    // The whole file is kept so that it can be put back byte for byte, with the same change
    // counter, after it has been cut to nothing.
    const std::vector<uint8_t> whole = ReadWholeFile(Name());
    TDataFile reader(&Table);
    reader.FileName = Name();
    reader.Open();
    ASSERT_FALSE(reader.HeaderChanged());
    ASSERT_EQ(::truncate(Name().c_str(), 0), 0);
    EXPECT_EQ(ErrorCodeOf([&] { reader.HeaderChanged(); }), KAVORI_READERR);
    PatchFile(Name(), 0, whole);
    // The restored counter equals the one the reader holds, so there is no change to report. If
    // the failed read had altered the header in memory, this would come out differently.
    EXPECT_FALSE(reader.HeaderChanged());
    // Only the counter is raised here. That alone makes the check report a change, and as the rest
    // of the header still fits, it is taken.
    PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(reader.GetChangeCounter() + 1));
    EXPECT_TRUE(reader.HeaderChanged());
}

// Another writer's header that does not fit the table held here or its file (damage, or another
// table made under the same name) is refused whole, by the change check as by a plain re-read:
// the header in memory stays as it was and the records are still read through it.
TEST_F(DataFileTest, DamagedHeaderOfAnotherWriterIsRefusedWhole) {
    {
        TDataFile writer(&Table);
        CreateUnitTable(writer, Name());
        for (int i = 0; i < 3; ++i) AppendUnit(writer, "u", i);
        writer.WriteRecords();
        writer.WriteHeader(false);
    }
    const std::vector<uint8_t> whole = ReadWholeFile(Name());
    // The cases patch nothing outside the header, so putting back its 127 bytes is enough to undo
    // the case before.
    const std::vector<uint8_t> good(whole.begin(), whole.begin() + kDataHeaderSize);
    ASSERT_EQ(I32(&good[dhNextRecordNo]), 4);
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    // Each case spoils one field of a sound header. With three records the next record number is
    // 4, so a first free slot of 4 lies just past the last slot. A full table has next record
    // number kMaxRecordCount + 1, so the limit case adds 2.
    const Case cases[] = {
        {"version 4", dhVersion, {4}},
        {"version 6", dhVersion, {6}},
        {"one field less", dhFieldCount, Bytes<uint16_t>(2)},
        {"one field more", dhFieldCount, Bytes<uint16_t>(4)},
        {"no fields", dhFieldCount, Bytes<uint16_t>(0)},
        {"shorter records", dhRecordSize, Bytes<uint16_t>(25)},
        {"longer records", dhRecordSize, Bytes<uint16_t>(27)},
        {"a BLOB field", dhBlobFieldCount, Bytes<uint16_t>(1)},
        {"other BLOB block size", dhBlobBlockSize, Bytes<int32_t>(1024)},
        {"encrypted", dhEncrypted, {1}},
        {"other language", dhLanguageId, Bytes<uint16_t>(0x0409)},
        {"other sort order", dhSortId, Bytes<uint16_t>(1)},
        {"next record 0", dhNextRecordNo, Bytes<int32_t>(0)},
        {"next record negative", dhNextRecordNo, Bytes<int32_t>(-1)},
        {"next record lowest", dhNextRecordNo, Bytes<int32_t>(INT32_MIN)},
        {"next record past the table limit", dhNextRecordNo, Bytes<int32_t>(kMaxRecordCount + 2)},
        {"next record highest", dhNextRecordNo, Bytes<int32_t>(INT32_MAX)},
        {"first free negative", dhFirstFree, Bytes<int32_t>(-1)},
        {"first free past the slots", dhFirstFree, Bytes<int32_t>(4)},
        {"first free highest", dhFirstFree, Bytes<int32_t>(INT32_MAX)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchFile(Name(), 0, good);
        TDataFile reader(&Table);
        reader.FileName = Name();
        reader.Open();
        ASSERT_NO_THROW(reader.CheckHeader());
        // The unsaved value makes the comparison stricter: a reader that took even part of the
        // other header, or fell back to the stored one, would lose the 50.
        reader.SetLastAutoIncValue(50);  // a change of our own, still to be written
        const THeaderImage before = reader.HeaderImage();

        PatchFile(Name(), c.offset, c.bytes);
        // The counter has to differ from the reader's, or the check would see no change and never
        // look at the damage. Adding 7 to the reader's current value, its unsaved change included,
        // makes sure of that.
        PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(reader.GetChangeCounter() + 7));
        EXPECT_EQ(ErrorCodeOf([&] { reader.HeaderChanged(); }), KAVORI_HEADERCORRUPT);
        EXPECT_EQ(reader.HeaderImage(), before);
        // ReadHeader is asked for the stored header whatever the counter says, so it needs its own
        // proof that it refuses before it replaces anything.
        EXPECT_EQ(ErrorCodeOf([&] { reader.ReadHeader(); }), KAVORI_HEADERCORRUPT);
        EXPECT_EQ(reader.HeaderImage(), before);
        // Still refused when asked again: nothing of it was taken the first time.
        EXPECT_EQ(ErrorCodeOf([&] { reader.HeaderChanged(); }), KAVORI_HEADERCORRUPT);
        // This count is derived from the record size: 25 would give 327 and 27 would give 303.
        // Finding 315 shows that values worked out from the header were left alone as well.
        EXPECT_EQ(reader.GetReadAheadCount(), 8192 / 26);
        TRecord* r = nullptr;
        ASSERT_TRUE(reader.GetRecord(nullptr, 3, false, false, true, r));
        // Field 3 starts at 21 with its leading byte, so its number is at 22. The third record was
        // appended with i = 2.
        EXPECT_EQ(I32(r->GetBuffer() + 22), 2);
        reader.ReleaseRecord(r);
    }
}

// The records of another writer reach the file before its header does, so a file longer than
// the header says is sound. A header may also count a record that has not reached the file yet
// (pinned when its writer flushed): that is taken too, and reading the missing slot is a read
// error, not damage. A file cut inside its descriptors is damage.
TEST_F(DataFileTest, HeaderOfAnotherWriterIsMeasuredAgainstTheFile) {
    TDataFile writer(&Table);
    CreateUnitTable(writer, Name());
    for (int i = 0; i < 3; ++i) AppendUnit(writer, "u", i);
    writer.WriteRecords();
    writer.WriteHeader(false);
    writer.Close();  // a file being created is this handle's alone
    writer.Open();
    TDataFile reader(&Table);
    reader.FileName = Name();
    reader.Open();

    AppendUnit(writer, "v", 10);
    AppendUnit(writer, "w", 11);
    writer.WriteRecords();  // the header still counts three records
    // The records were written without the header, so its counter has not moved. The patch makes
    // the reader look again while the record count in the header is still three, with five in the
    // file.
    PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(writer.GetChangeCounter() + 100));
    ASSERT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetNextRecordNo(), 4);
    EXPECT_FALSE(reader.HeaderChanged());

    writer.WriteHeader(false);  // now five
    ASSERT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetNextRecordNo(), 6);

    // Four slots of 26 bytes remain behind the descriptors, so record 5 is gone although the
    // header still counts it.
    std::filesystem::resize_file(Name(), reader.GetDataStart() + 4 * 26);
    PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(reader.GetChangeCounter() + 1));
    ASSERT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetNextRecordNo(), 6);
    // Without this, record 5 could be answered from the cache and the missing slot would not be
    // noticed.
    reader.ClearCache();
    TRecord* r = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { reader.GetRecord(nullptr, 5, false, false, true, r); }), KAVORI_READERR);
    PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(reader.GetChangeCounter() + 1));
    // Descriptors cut away as well.
    std::filesystem::resize_file(Name(), kDataHeaderSize + kDataFieldDescSize);
    EXPECT_EQ(ErrorCodeOf([&] { reader.HeaderChanged(); }), KAVORI_HEADERCORRUPT);
    EXPECT_EQ(reader.GetNextRecordNo(), 6);
}

// A plain re-read (after the index showed a change, or to drop our own changes) takes a sound
// stored header as it stands, with nothing left to write.
TEST_F(DataFileTest, ReadHeaderTakesTheStoredHeaderAgain) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name());
    AppendUnit(file, "u", 1);
    AppendUnit(file, "v", 2);
    file.WriteRecords();
    file.WriteHeader(false);
    TRecord* r = nullptr;
    // The allocation takes slot 3 in memory only. The file still holds two records, so the re-read
    // has to bring the next record number back to 3.
    ASSERT_TRUE(file.AllocRecord(nullptr, r));  // an append of our own, dropped below
    file.ReleaseRecord(r);
    file.SetLastAutoIncValue(90);
    ASSERT_TRUE(file.HeaderModified());
    // The cache goes first, since it may hold the slot just allocated, which does not exist under
    // the header about to be read.
    file.ClearCache();
    file.ReadHeader();
    EXPECT_FALSE(file.HeaderModified());
    EXPECT_EQ(file.GetNextRecordNo(), 3);
    EXPECT_EQ(file.GetLastAutoIncValue(), 2);
    EXPECT_NO_THROW(file.CheckHeader());
}

// Taking another handle's header must not make it look like a change of our own. The stored
// modified byte is 1, but the reader has to drop it, or it would write the header back and each
// handle would keep waking the other.
TEST_F(DataFileTest, HeaderChangedByAnotherHandleIsSeenOnceAndLeftClean) {
    TDataFile writer(&Table);
    CreateUnitTable(writer, Name());
    // The creating handle has the file to itself, so it is closed and opened again before a second
    // one can join.
    writer.Close();
    writer.Open();
    TDataFile reader(&Table);
    reader.FileName = Name();
    reader.Open();
    EXPECT_FALSE(reader.HeaderChanged());

    writer.SetLastAutoIncValue(41);
    writer.WriteHeader(false);  // stores modified byte 1
    EXPECT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetLastAutoIncValue(), 41);
    EXPECT_FALSE(reader.HeaderModified());
    EXPECT_FALSE(reader.WriteHeader(false));  // nothing of its own to write
    EXPECT_FALSE(reader.HeaderChanged());
}

// The highest id is still given out; only the request after it fails. The counter then stays where
// it is and does not wrap to negative ids.
TEST_F(DataFileTest, AutoIncrementStopsAtItsLimit) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name());
    file.SetLastAutoIncValue(std::numeric_limits<int32_t>::max() - 1);
    EXPECT_EQ(file.NextAutoIncValue(), std::numeric_limits<int32_t>::max());
    const auto error = EngineErrorOf([&] { file.NextAutoIncValue(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_FLDLIMIT);
    EXPECT_NE(error->Message.find("the record id range is exhausted"), std::string::npos) << error->Message;
    EXPECT_EQ(file.GetLastAutoIncValue(), std::numeric_limits<int32_t>::max());
}

// BLOB ids differ from record ids in this: after the largest value they start again at 1 and raise
// no error. Zero is left out, as on a new table, whose first id is also 1.
TEST_F(DataFileTest, BlobIdsRestartAfterTheirLimit) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name());
    EXPECT_EQ(file.NextBlobId(), 1);
    EXPECT_TRUE(file.HeaderModified());
    PatchFile(Name(), dhLastBlobId, Bytes<int32_t>(std::numeric_limits<int32_t>::max()));
    // Writes out the pending change, so the handle is clean when it meets the other writer's
    // header below.
    file.WriteHeader(false);
    // Another writer's header: take it, then count on from it.
    PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(100));
    PatchFile(Name(), dhLastBlobId, Bytes<int32_t>(std::numeric_limits<int32_t>::max()));
    ASSERT_TRUE(file.HeaderChanged());
    EXPECT_EQ(file.NextBlobId(), 1);
}

TEST_F(DataFileTest, EmptyCutsTheFileAndResetsTheCounters) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name());
    for (int i = 0; i < 5; ++i) AppendUnit(file, "u", i);
    file.WriteRecords();
    file.WriteHeader(false);
    file.Empty();
    // Only the header and the three descriptors are left, the same 2431 bytes as in a new table.
    EXPECT_EQ(file.GetFileSize(), 127 + 3 * 768);
    EXPECT_EQ(file.GetNextRecordNo(), 1);
    EXPECT_EQ(file.GetLastAutoIncValue(), 0);
    EXPECT_EQ(file.CachedRecordCount(), 0u);
    file.WriteHeader(false);
    // The change counter starts over too, so after the next write it stands at 1, as it does after
    // creation.
    EXPECT_EQ(file.GetChangeCounter(), 1);
    EXPECT_NO_THROW(file.CheckHeader());
}

// Looks at the stored bytes first and then at what a new handle makes of them, so text left
// readable on disk and text that cannot be read back both fail.
TEST_F(DataFileTest, EncryptedTableScramblesTextsDescriptorsAndRecords) {
    {
        TDataFile file(&Table);
        CreateUnitTable(file, Name(), true, "secret", "Price list");
        AppendUnit(file, "hidden", 7);
        file.WriteRecords();
        file.WriteHeader(false);
        EXPECT_EQ(file.GetPassword(), "secret");
    }
    const std::vector<uint8_t> bytes = ReadWholeFile(Name());
    EXPECT_EQ(bytes[dhEncrypted], 1);
    // The length bytes stay as they are, 6 for the password and 10 for the description. Only the
    // characters after them are scrambled, so a reader knows how many to turn back.
    EXPECT_EQ(bytes[dhPassword], 6);
    EXPECT_EQ(bytes[dhDescription], 10);
    // Built from a range and not from a pointer, so the string keeps the zero bytes and the
    // searches cover the whole file.
    const std::string raw(bytes.begin(), bytes.end());
    EXPECT_EQ(raw.find("secret"), std::string::npos);
    EXPECT_EQ(raw.find("Price"), std::string::npos);
    EXPECT_EQ(raw.find("Name"), std::string::npos);
    EXPECT_EQ(raw.find("hidden"), std::string::npos);
    // Unscrambled with the text key, the stored characters give the password.
    std::string stored(raw.substr(dhPassword + 1, 6));
    const TScramblerKey key = TableTextKey();
    DecryptBuffer(stored.data(), stored.size(), key.Low, key.High);
    EXPECT_EQ(stored, "secret");

    TDataFile file(&Table);
    file.FileName = Name();
    file.Open();
    EXPECT_NO_THROW(file.CheckHeader());
    EXPECT_EQ(file.GetPassword(), "secret");
    EXPECT_EQ(file.GetDescription(), "Price list");
    EXPECT_EQ(file.FieldNoByName("name"), 2);
    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, 1, false, false, true, r));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetBuffer() + 10)), "hidden");
    file.ReleaseRecord(r);
}

// On a table that is not encrypted the password argument is dropped, while the description, last
// auto-increment value and versions are taken. The length byte in the header image stays 0, so
// nothing of the password can reach the file.
TEST_F(DataFileTest, TableInfoOfAPlainTable) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name());
    file.SetTableInfo("ignored", "Plain", 12, 3, 4);
    EXPECT_EQ(file.GetPassword(), "");
    EXPECT_EQ(file.GetDescription(), "Plain");
    EXPECT_EQ(file.GetLastAutoIncValue(), 12);
    EXPECT_EQ(file.GetUserMajorVersion(), 3);
    EXPECT_EQ(file.GetUserMinorVersion(), 4);
    EXPECT_TRUE(file.HeaderModified());
    EXPECT_EQ(file.HeaderImage()[dhPassword], 0);
}

// The password slot has 16 bytes and one of them is the length, so 15 characters are the most it
// holds. Cutting a longer one would store a password the caller never chose.
TEST_F(DataFileTest, LongPasswordIsRefusedNotCut) {
    TDataFile file(&Table);
    file.FileName = Name();
    EXPECT_EQ(ErrorCodeOf([&] { file.InitHeader(0, 0, 0, 0, true, "sixteen-letters!", {}, 0, UnitFields()); }),
              KAVORI_INVALIDPASSWORD);
    CreateUnitTable(file, Name(), true, "fifteen-letters");
    EXPECT_EQ(file.GetPassword(), "fifteen-letters");
    // The refusal has to come before the header is touched, so the password set earlier is still
    // there afterwards.
    EXPECT_EQ(ErrorCodeOf([&] { file.SetTableInfo("sixteen-letters!", {}, 0, 0, 0); }), KAVORI_INVALIDPASSWORD);
    EXPECT_EQ(file.GetPassword(), "fifteen-letters");
}

TEST_F(DataFileTest, FieldDescriptorLookUps) {
    TDataFile file(&Table);
    CreateUnitTable(file, Name());
    TFieldDescImage d{};
    ASSERT_TRUE(file.FindFieldDescByName("QTY", d.data()));
    // A successful look-up also writes the field's position, counted from 1, into the caller's
    // copy of the descriptor.
    EXPECT_EQ(U16(&d[fdFoundPosition]), 3);
    EXPECT_EQ(d[kFieldDescTypeOfs], ftInt32);
    // The fill pattern shows whether a failed look-up writes to the buffer, so a caller can keep
    // its earlier content there.
    d.fill(0xAB);
    EXPECT_FALSE(file.FindFieldDescByName("missing", d.data()));
    EXPECT_EQ(d[0], 0xAB);  // untouched
    ASSERT_TRUE(file.FindFieldDescByNumber(2, d.data()));
    EXPECT_EQ(U16(&d[fdFoundPosition]), 2);
    EXPECT_EQ(file.FieldNoByName("nAmE"), 2);
    // Field numbers start at 1, so 0 is free to mean not found. The beginning of a name does not
    // count as a match.
    EXPECT_EQ(file.FieldNoByName("Nam"), 0);
    EXPECT_FALSE(file.GetFieldDesc(4, d.data()));

    // An update renames and re-describes but keeps the storage of the field.
    TFieldDescImage update = MakeField(2, "Title", ftInt64, 0, 99);
    update[fdRequired] = 1;
    update[fdDefaultValue] = 1;
    update[fdDefaultValue + 1] = 'z';
    file.UpdateFieldDesc(2, update.data());
    EXPECT_TRUE(file.FieldDescsModified());
    ASSERT_TRUE(file.GetFieldDesc(2, d.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[fdName + 1]), d[fdName]), "Title");
    EXPECT_EQ(d[fdRequired], 1);
    EXPECT_EQ(d[fdDefaultValue + 1], 'z');
    EXPECT_EQ(d[kFieldDescTypeOfs], ftString);
    EXPECT_EQ(d[kFieldDescSizeOfs], 10);
    EXPECT_EQ(U16(&d[kFieldDescOffsetOfs]), 9);
    EXPECT_TRUE(file.WriteFieldDescs());
    // The first write clears the modified state, so the second finds nothing to do and returns
    // false.
    EXPECT_FALSE(file.WriteFieldDescs());
}

TEST_F(DataFileTest, RemoteTableTakesHeaderAndCountersFromTheReply) {
    TDataFile source(&Table);
    CreateUnitTable(source, Name(), false, {}, "Remote");
    THeaderImage header{};
    source.GetHeaderCopy(header.data());
    const std::vector<TFieldDescImage> fields = UnitFields();

    TDataFile remote(&Table);
    // 100 of the 127 header bytes are too few, and the next call offers two descriptors where the
    // header counts three. Either mismatch is refused, and the object can still take a complete
    // reply afterwards.
    EXPECT_EQ(ErrorCodeOf([&] { remote.ReadRemoteHeader(std::span(header).first(100), fields); }),
              KAVORI_HEADERCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { remote.ReadRemoteHeader(header, std::span(fields).first(2)); }),
              KAVORI_HEADERCORRUPT);
    remote.ReadRemoteHeader(header, fields);
    EXPECT_EQ(remote.GetDescription(), "Remote");
    EXPECT_EQ(remote.FieldNoByName("qty"), 3);
    // The stamp arrives on the longer day count and is stored 693594 lower, so 45000.5 is
    // expected. Both numbers are exact in a double, so no tolerance is needed.
    remote.ReadRemoteCounters(12, 40, 693594.0 + 45000.5);
    EXPECT_EQ(remote.GetPhysicalRecordCount(), 12);
    EXPECT_EQ(remote.GetLastAutoIncValue(), 40);
    double stamp;
    std::memcpy(&stamp, &remote.HeaderImage()[dhLastUpdate], 8);
    EXPECT_DOUBLE_EQ(stamp, 45000.5);
}

// ---- Free chain ----------------------------------------------------------------------------------

class FreeChainTest : public DataFileTest {
protected:
    void SetUp() override {
        File = std::make_unique<TDataFile>(&Table);
        CreateUnitTable(*File, Name());
        for (int i = 1; i <= 10; ++i) AppendUnit(*File, "u" + std::to_string(i), i);
    }
    // The slot has to be fetched and pinned before it can be freed. FreeRecord puts it at the head
    // of the chain, and the pin is given back last.
    void Delete(int32_t n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(File->GetRecord(nullptr, n, false, false, true, r));
        File->FreeRecord(r);
        File->ReleaseRecord(r);
    }
    // The pointer is returned after the pin is released, so it holds only while the record stays
    // in the cache. The 630 records the cache has room for are far more than these tests use, but
    // a pointer must not be kept across a close or a cache clear.
    TRecord* Record(int32_t n) {
        TRecord* r = nullptr;
        EXPECT_TRUE(File->GetRecord(nullptr, n, false, false, true, r));
        File->ReleaseRecord(r);
        return r;
    }
    // As a member of the derived class it is destroyed before Dir and Table, which it depends on.
    std::unique_ptr<TDataFile> File;
};

// The chain works as a stack. Freeing 5 and then 9 gives 9 -> 5 -> 0, where the link 0 ends it,
// and appends take 9 first and then 5.
TEST_F(FreeChainTest, DeletedSlotsAreReusedLastFirst) {
    Delete(5);
    Delete(9);
    EXPECT_EQ(File->GetFirstFreeRecord(), 9);
    EXPECT_TRUE(Record(9)->GetDeletedFlag());
    EXPECT_EQ(Record(9)->GetNextFree(), 5);
    EXPECT_EQ(Record(5)->GetNextFree(), 0);
    // The chain survives a round trip through the file.
    File->WriteRecords();
    File->WriteHeader(false);
    File->Close();
    File->Open();
    EXPECT_NO_THROW(File->CheckHeader());
    EXPECT_EQ(File->GetFirstFreeRecord(), 9);
    EXPECT_EQ(Record(9)->GetNextFree(), 5);

    EXPECT_EQ(AppendUnit(*File, "new1", 0), 9);
    EXPECT_EQ(AppendUnit(*File, "new2", 0), 5);
    // With the chain empty, the slot at the end is reported, here 11 after ten records, so the
    // result is the slot the next append will use.
    EXPECT_EQ(File->GetFirstFreeRecord(), 11);
    EXPECT_EQ(AppendUnit(*File, "new3", 0), 11);
    EXPECT_FALSE(Record(9)->GetDeletedFlag());
    EXPECT_EQ(I32(Record(5)->GetBuffer() + 1), 5);
}

// While the table keeps insertion order, freed slots are passed over, since reusing 5 or 9 would
// put a new record among older ones. The flag is looked at on each call, so setting it after the
// records were added still takes effect.
TEST_F(FreeChainTest, InsertionOrderedTableAlwaysAppends) {
    Table.InsertionOrder = true;
    Delete(5);
    Delete(9);
    EXPECT_EQ(File->GetFirstFreeRecord(), 11);
    EXPECT_EQ(AppendUnit(*File, "a", 0), 11);
    EXPECT_EQ(AppendUnit(*File, "b", 0), 12);
    Table.InsertionOrder = false;
    // Slots 5 and 9 do not come back when the flag is cleared. Twelve slots are in use by now, so
    // the answer is 13.
    EXPECT_EQ(File->GetFirstFreeRecord(), 13);  // the first append emptied the chain
}

// Linking slot 5 in again while it is already the head would make it point to itself. The second
// free has to leave the link at 0, so that one append gets slot 5 and the next goes to the end.
TEST_F(FreeChainTest, FreeingTwiceKeepsTheChainFinite) {
    Delete(5);
    Delete(5);
    EXPECT_EQ(Record(5)->GetNextFree(), 0);
    EXPECT_EQ(AppendUnit(*File, "a", 0), 5);
    EXPECT_EQ(AppendUnit(*File, "b", 0), 11);
}

TEST_F(FreeChainTest, DamagedChainRaisesInsteadOfOverwriting) {
    struct Case {
        const char* what;
        int32_t head;
        int32_t deletedSlot;  // 0: none
        int32_t link;
    };
    // The live head comes first, while slot 4 has never been deleted. Link 11 is the next record
    // number, so it names a slot that does not exist yet.
    const Case cases[] = {
        {"head on a live record", 4, 0, 0},
        {"link beyond the file", 5, 5, 11},
        {"negative link", 5, 5, -2},
        {"link to itself", 5, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.deletedSlot) {
            TRecord* r = Record(c.deletedSlot);
            r->SetDeletedFlag(true);
            r->SetNextFree(c.link);
        }
        File->SetFirstFreeRecord(c.head);
        // Copied, because GetBuffer points into the cached record itself and a later comparison
        // would otherwise set the buffer against itself.
        const std::vector<uint8_t> before(Record(4)->GetBuffer(), Record(4)->GetBuffer() + 26);
        TRecord* r = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { File->AllocRecord(nullptr, r); }), KAVORI_FILECORRUPT);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(Record(4)->GetBuffer(), Record(4)->GetBuffer() + 26), before);
        // The allocation has to look at the slot before it can refuse it. Any pin taken for that
        // must be given back on the failing path too.
        for (TRecord* cached : File->CachedRecords()) EXPECT_EQ(cached->PinCount, 0) << cached->RecordNo;
    }
}

// Both links are within range and both slots are marked deleted, so the cycle is not seen at
// first. The appends take 9 and then 5, which leaves 9 as the head again; by then it holds a live
// record, and that is what raises the error.
TEST_F(FreeChainTest, ACycleIsCaughtWhenItComesRound) {
    Delete(5);
    Delete(9);
    Record(5)->SetNextFree(9);  // 9 -> 5 -> 9
    EXPECT_EQ(AppendUnit(*File, "a", 0), 9);
    EXPECT_EQ(AppendUnit(*File, "b", 0), 5);
    TRecord* r = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { File->AllocRecord(nullptr, r); }), KAVORI_FILECORRUPT);
    // The record written to slot 9 by the first append is still there, so the refused allocation
    // did not overwrite it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Record(9)->GetBuffer() + 10)), "a");
}

}  // namespace
