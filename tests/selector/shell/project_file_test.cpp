// The project file's blocks, header and file without a window: the bytes written, the reader's
// answers to old, foreign and damaged blocks, and the ten blocks of a file.
#include "selector/shell/project_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/db/mem_data.h"
#include "tests/common/scratch_dir.h"

namespace selector::testing {
namespace {

// ---- Building blocks by hand ------------------------------------------------------------------------

// Bytes of a block written field by field, little-endian.
class TBytes {
public:
    // Each appender returns *this, so a block is written as one chain in the order of its bytes. A
    // literal ends at its first zero byte when it becomes a string_view, which is why zeros go in
    // through Zero() or a std::string of known length.
    TBytes& Text(std::string_view text) {
        Out.append(text);
        return *this;
    }
    TBytes& Zero() {
        Out.push_back('\0');
        return *this;
    }
    TBytes& Byte(uint8_t value) {
        Out.push_back(static_cast<char>(value));
        return *this;
    }
    TBytes& Int32(int32_t value) {
        // The value is made unsigned before shifting, so negative numbers give their two's
        // complement bytes: -5 becomes FB FF FF FF.
        for (int i = 0; i < 4; ++i) Out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
        return *this;
    }
    TBytes& Int16(int16_t value) {
        // Low byte first as well: 256 becomes 00 01.
        for (int i = 0; i < 2; ++i) Out.push_back(static_cast<char>((static_cast<uint16_t>(value) >> (8 * i)) & 0xFF));
        return *this;
    }
    // "Ver" and the version 1.8.
    TBytes& Ver() { return Text("Ver").Text("\xCD\xCC\xCC\xCC\xCC\xCC\xFC\x3F"); }
    // A directory entry: data size, type code, name with its zero.
    TBytes& Entry(int32_t dataSize, int16_t code, std::string_view name) {
        // The stored name length counts the closing zero. "ID" has length 3 and its entry takes 4
        // + 2 + 2 + 3 = 11 bytes; "systemType" takes 8 + 11 = 19.
        return Int32(dataSize).Int16(code).Int16(static_cast<int16_t>(name.size() + 1)).Text(name).Zero();
    }
    // A string value: its length with the zero, the text, the zero.
    TBytes& String(std::string_view text) { return Int32(static_cast<int32_t>(text.size() + 1)).Text(text).Zero(); }
    // A present 32-bit integer after its presence byte.
    TBytes& Integer(int32_t value) { return Byte(1).Int32(value); }

    std::string Out;
};

// Builds an open table in memory from tuples of name, type and size. The fields are created first
// and handed over to the table, which is opened once its structure is complete.
std::unique_ptr<db::TdxMemData> MemTable(std::initializer_list<std::tuple<const char*, db::TFieldType, int32_t>> fields) {
    auto table = std::make_unique<db::TdxMemData>(nullptr);
    for (const auto& [name, type, size] : fields) {
        std::unique_ptr<db::TField> field = db::CreateField(type, size);
        field->FieldName = name;
        table->AddField(std::move(field));
    }
    table->Open();
    return table;
}

// Fields not named in `values` are left unset and so read as null, which several tests rely on.
void AddRow(db::TdxMemData& table, std::initializer_list<std::pair<const char*, db::Variant>> values) {
    table.Append();
    for (const auto& [name, value] : values) table.FieldByName(name)->SetAsVariant(value);
    table.Post();
}

// Every row as text: fields separated by '|', null as "<null>".
std::vector<std::string> Rows(db::TdxMemData& table) {
    std::vector<std::string> rows;
    // This moves the table's own cursor and leaves it behind the last row.
    for (table.First(); !table.Eof(); table.Next()) {
        std::string row;
        for (int i = 0; i < table.FieldCount(); ++i) {
            if (i > 0) row += "|";
            const db::TField* field = table.Fields(i);
            row += field->IsNull() ? "<null>" : field->AsString();
        }
        rows.push_back(row);
    }
    return rows;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char, because a negative char would give a negative index into the digits
    // for bytes from 80 up.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The two-field table most block tests share. Its string of 30 characters has the data size 31 in
// the directory, one more for the zero, and its integer has 4.
std::unique_ptr<db::TdxMemData> SystemsTable() {
    return MemTable({{"systemType", db::ftString, 30}, {"ID", db::ftInteger, 0}});
}

// ---- Blocks ----------------------------------------------------------------------------------------

TEST(ProjectFileBlockTest, ThreeRowsOfAStringAndAnIntegerAreTheDocumentedEightySevenBytes) {
    auto table = SystemsTable();
    AddRow(*table, {{"systemType", std::string("RE1B")}, {"ID", int64_t{1}}});
    AddRow(*table, {{"systemType", std::string("RV1B")}, {"ID", int64_t{2}}});
    AddRow(*table, {{"systemType", std::string("RT1B")}, {"ID", int64_t{3}}});
    TBytes expected;
    // The 87 bytes add up as 15 for "Ver", version and field count, 19 + 11 for the two entries,
    // and 3 records of 14. A record is 4 + 5 for the string with its length and zero, then 1 + 4
    // for the integer with its presence byte.
    expected.Ver().Int32(2).Entry(31, 1, "systemType").Entry(4, 3, "ID");
    expected.String("RE1B").Integer(1).String("RV1B").Integer(2).String("RT1B").Integer(3);
    const std::string block = SaveMemDataToStream(*table);
    EXPECT_EQ(block.size(), 87u);
    EXPECT_EQ(Hex(block), Hex(expected.Out));
    // Compared with bytes written out in full, so a mistake in TBytes cannot hide behind the same
    // mistake in the expected block.
    EXPECT_EQ(Hex(block.substr(0, 15)), "56 65 72 CD CC CC CC CC CC FC 3F 02 00 00 00");
}

TEST(ProjectFileBlockTest, ValuesTakeTheirNativeFormNullsTheirFixedForm) {
    // One field per case; the value's bytes are the record's tail after the directory.
    struct TCase {
        const char* Name;
        db::TFieldType Type;
        int32_t Size;
        db::Variant Value;
        const char* Bytes;
    };
    // Strings and memos start with a length and have no presence byte; the other types have one
    // and keep their full width when null, so a null currency is nine zero bytes. A null string
    // and an empty one give the same bytes, length 1 and a zero, so the file cannot tell them
    // apart. A memo's length counts no zero: "ab" has length 2. The date 730120 is 0x000B2408,
    // stored as 08 24 0B 00.
    const TCase cases[] = {
        {"date 2000-01-01", db::ftDate, 0, int64_t{730120}, "01 08 24 0B 00"},
        {"null string", db::ftString, 10, {}, "01 00 00 00 00"},
        {"empty string", db::ftString, 10, std::string(), "01 00 00 00 00"},
        {"null integer", db::ftInteger, 0, {}, "00 00 00 00 00"},
        {"memo ab", db::ftMemo, 0, std::string("ab"), "02 00 00 00 61 62"},
        {"null memo", db::ftMemo, 0, {}, "00 00 00 00"},
        {"boolean true", db::ftBoolean, 0, true, "01 01 00"},
        {"null money", db::ftCurrency, 0, {}, "00 00 00 00 00 00 00 00 00"},
        {"float 1.5", db::ftFloat, 0, 1.5, "01 00 00 00 00 00 00 F8 3F"},
        {"auto-increment 7", db::ftAutoInc, 0, int64_t{7}, "01 07 00 00 00"},
    };
    for (const TCase& c : cases) {
        auto table = MemTable({{"f", c.Type, c.Size}});
        AddRow(*table, {{"f", c.Value}});
        const std::string block = SaveMemDataToStream(*table);
        // Where the first record starts: 15 bytes up to the field count, 8 for the fixed part of
        // the only entry, 2 for the name "f" and its zero.
        const size_t directory = 15 + 8 + 2;
        ASSERT_GE(block.size(), directory) << c.Name;
        EXPECT_EQ(Hex(block.substr(directory)), c.Bytes) << c.Name;
    }
}

TEST(ProjectFileBlockTest, AClosedTableWritesNothingAndAnEmptyOneItsDirectoryOnly) {
    auto table = SystemsTable();
    table->Close();
    // Not even "Ver" is written for a closed table, unlike the 45 bytes of an open table without
    // rows.
    EXPECT_EQ(SaveMemDataToStream(*table), "");
    table->Open();
    EXPECT_EQ(SaveMemDataToStream(*table).size(), 15u + 19u + 11u);
}

TEST(ProjectFileBlockTest, WhatIsWrittenReadsBackTheSame) {
    auto table = MemTable({{"name", db::ftString, 20},
                           {"ID", db::ftAutoInc, 0},
                           {"flag", db::ftBoolean, 0},
                           {"price", db::ftCurrency, 0},
                           {"when", db::ftDate, 0},
                           {"notes", db::ftMemo, 0}});
    // The values are picked to be easily spoilt: a byte above 7F, a price with four decimals, a
    // line break inside the memo, and an auto-increment value that must not be renumbered from 1.
    AddRow(*table, {{"name", std::string("S\xE9rie 1")}, {"ID", int64_t{40}}, {"flag", true}, {"price", 1234.5678},
                    {"when", int64_t{730120}}, {"notes", std::string("two\r\nlines")}});
    // The five fields left out are null, so each type in the table except the auto-increment is
    // also read back as null.
    AddRow(*table, {{"ID", int64_t{3}}});
    const std::string block = SaveMemDataToStream(*table);
    auto copy = MemTable({{"name", db::ftString, 20},
                          {"ID", db::ftAutoInc, 0},
                          {"flag", db::ftBoolean, 0},
                          {"price", db::ftCurrency, 0},
                          {"when", db::ftDate, 0},
                          {"notes", db::ftMemo, 0}});
    LoadMemDataFromStream(*copy, block);
    EXPECT_EQ(Rows(*copy), Rows(*table));
    // Writing the copy again compares the bytes too, which catches differences that the text of
    // the rows would not show.
    EXPECT_EQ(SaveMemDataToStream(*copy), block);
}

// ---- Reader ----------------------------------------------------------------------------------------

TEST(ProjectFileReaderTest, ABlockWithoutVerHasNoPresenceBytes) {
    TBytes block;
    // Without "Ver" the block opens directly with its field count, and an integer is just its four
    // bytes.
    block.Int32(2).Entry(31, 1, "systemType").Entry(4, 3, "ID");
    block.String("RE1B").Int32(1).String("RV1B").Int32(2);
    auto table = SystemsTable();
    LoadMemDataFromStream(*table, block.Out);
    EXPECT_EQ(Rows(*table), (std::vector<std::string>{"RE1B|1", "RV1B|2"}));
}

TEST(ProjectFileReaderTest, EntriesMatchByNameAnyCaseUnknownOnesAreSkippedMissingFieldsAreNull) {
    TBytes block;
    block.Ver().Int32(5);
    // Only SYSTEMTYPE has a field in the table. The reader still has to know how long each unknown
    // value is, or it would look for the next one at the wrong place.
    block.Entry(8, 6, "extraFloat").Entry(11, 1, "extraText").Entry(12, 20, "wide").Entry(31, 1, "SYSTEMTYPE");
    block.Entry(0, 13, "extraBlob");
    // Skipped on the way are a presence byte with 8 bytes, a string by its own length, and a
    // presence byte with 12 bytes ("wide chars!" and its zero). The blob after the wanted value is
    // a length of 3 and "xyz".
    block.Byte(1).Int32(0).Int32(0).String("ignored").Byte(1).Text("wide chars!").Zero().String("RE3").Int32(3).Text("xyz");
    // Absent values still fill their width, 8 and 12 zero bytes behind a presence byte of 0. Were
    // they left out of the count, "RV3" would not be found.
    block.Byte(0).Int32(0).Int32(0).String("").Byte(0).Text(std::string(12, '\0')).String("RV3").Int32(0);
    auto table = SystemsTable();
    LoadMemDataFromStream(*table, block.Out);
    EXPECT_EQ(Rows(*table), (std::vector<std::string>{"RE3|<null>", "RV3|<null>"}));
}

TEST(ProjectFileReaderTest, AnEmptyStringIsNullAndAnOverlongOneIsCut) {
    TBytes block;
    block.Ver().Int32(1).Entry(31, 1, "systemType");
    // The long text takes 37 bytes with its zero, more than the entry's data size of 31. The
    // reader goes on by the length stored with the value, so "RE1B" behind it is still found
    // although only five characters are kept.
    block.String("").String("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").String("RE1B");
    auto table = MemTable({{"systemType", db::ftString, 5}});
    LoadMemDataFromStream(*table, block.Out);
    EXPECT_EQ(Rows(*table), (std::vector<std::string>{"<null>", "ABCDE", "RE1B"}));
}

TEST(ProjectFileReaderTest, ABlockCutShortKeepsItsCompleteRows) {
    TBytes block;
    block.Ver().Int32(2).Entry(31, 1, "systemType").Entry(4, 3, "ID");
    block.String("RE1B").Integer(1).String("RV1B").Integer(2);
    const std::string whole = block.Out;
    // The second record is 14 bytes long, so the cuts run from its last byte missing to the whole
    // record missing. Each time it is dropped without an exception and the first row stays.
    for (size_t cut = 1; cut <= 14; ++cut) {
        auto table = SystemsTable();
        LoadMemDataFromStream(*table, std::string_view(whole).substr(0, whole.size() - cut));
        EXPECT_EQ(Rows(*table), std::vector<std::string>{"RE1B|1"}) << cut;
    }
    // A length reaching far past the block: the rows before, nothing allocated for it.
    TBytes huge;
    huge.Ver().Int32(2).Entry(31, 1, "systemType").Entry(4, 3, "ID");
    // The length promises 2147483647 bytes in a block filled up to 100. That counts as a block cut
    // short, not as incorrect data, whereas a negative length is refused.
    huge.String("RE1B").Integer(1).Int32(0x7FFFFFFF);
    huge.Out.resize(100, 'x');
    auto table = SystemsTable();
    LoadMemDataFromStream(*table, huge.Out);
    EXPECT_EQ(Rows(*table), std::vector<std::string>{"RE1B|1"});
}

TEST(ProjectFileReaderTest, ImpossibleCountsAndLengthsAreIncorrectData) {
    TBytes longName;
    // All 256 name bytes are present, so the block is refused for the length itself and not for
    // ending too early.
    longName.Ver().Int32(1).Int32(4).Int16(3).Int16(256).Text(std::string(256, 'a'));
    TBytes negativeCount;
    negativeCount.Ver().Int32(-1);
    TBytes negativeLength;
    negativeLength.Ver().Int32(1).Entry(31, 1, "systemType").Int32(-5).Text("abc");
    TBytes negativeSize;
    negativeSize.Ver().Int32(1).Entry(-4, 3, "ID").Integer(1);
    TBytes negativeNameLength;
    negativeNameLength.Ver().Int32(1).Int32(4).Int16(3).Int16(-3);
    for (const auto& [name, bytes] : {std::pair{"name length 256", longName.Out}, {"count -1", negativeCount.Out},
                                      {"string length -5", negativeLength.Out}, {"data size -4", negativeSize.Out},
                                      {"name length -3", negativeNameLength.Out}}) {
        auto table = SystemsTable();
        // A row that is there beforehand shows whether the reader touches the table before it has
        // found the whole block to be sound.
        AddRow(*table, {{"systemType", std::string("kept")}});
        try {
            LoadMemDataFromStream(*table, bytes);
            // Reached only if nothing was thrown. The try block stands in for EXPECT_THROW because
            // the message is checked as well.
            ADD_FAILURE() << name << " was read";
        } catch (const EProjectFileError& error) {
            EXPECT_STREQ(error.what(), "The data is incorrect") << name;
        }
        EXPECT_EQ(Rows(*table), std::vector<std::string>{"kept|<null>"}) << name << ": the table is unchanged";
    }
}

TEST(ProjectFileReaderTest, RecordsTakingNoBytesEndTheBlock) {
    // Without presence bytes an entry of data size 0 takes nothing: the block would never end.
    TBytes block;
    block.Int32(1).Entry(0, 3, "ID").Text("left over");
    auto table = SystemsTable();
    LoadMemDataFromStream(*table, block.Out);
    EXPECT_TRUE(Rows(*table).empty());
}

// Records of one presence byte each would make rows far larger than the file: past what a block's
// rows may take in memory the block is incorrect data and the table is left as it was.
TEST(ProjectFileReaderTest, RowsBeyondTheMemoryBoundAreIncorrectData) {
    // The wide Notes field is absent from the blocks, yet each row has to provide for it. At full
    // width, ten thousand rows come to 80 million characters from a file of about ten thousand
    // bytes.
    auto wide = [] { return MemTable({{"Notes", db::ftString, 8000}, {"ID", db::ftInteger, 0}}); };
    TBytes block;
    // With "Ver" the presence byte remains even at data size 0, so each zero byte appended below
    // is one complete record with a null ID.
    block.Ver().Int32(1).Entry(0, 3, "ID");
    TBytes hostile = block;
    hostile.Out.append(10000, '\0');
    auto table = wide();
    AddRow(*table, {{"Notes", std::string("kept")}});
    try {
        LoadMemDataFromStream(*table, hostile.Out);
        ADD_FAILURE() << "ten thousand one-byte records were read";
    } catch (const EProjectFileError& error) {
        EXPECT_STREQ(error.what(), "The data is incorrect");
    }
    EXPECT_EQ(Rows(*table), std::vector<std::string>{"kept|<null>"});

    // Well below the bound the same records are rows.
    TBytes fine = block;
    fine.Out.append(100, '\0');
    LoadMemDataFromStream(*table, fine.Out);
    // Exactly 100, not 101: a successful load replaces the row that was there instead of adding to
    // it.
    EXPECT_EQ(Rows(*table).size(), 100u);
}

TEST(ProjectFileReaderTest, AHugeFieldCountReadsTheEntriesThereAre) {
    TBytes block;
    // The count promises 2147483647 entries but the block ends after one. Unlike a negative count
    // this is no error; the reader must neither reserve room by the count nor fail, and finds no
    // records.
    block.Ver().Int32(0x7FFFFFFF).Entry(31, 1, "systemType");
    auto table = SystemsTable();
    LoadMemDataFromStream(*table, block.Out);
    EXPECT_TRUE(Rows(*table).empty());
}

// ---- The file --------------------------------------------------------------------------------------

TEST(ProjectFileTest, TheHeaderIsSixteenIntegersInItsOwnOrder) {
    TVrfHeader header;
    int32_t value = 1;
    header.Version = value++;
    // VrfBlockSize returns a reference into the header. Every block gets its own number, so two
    // sizes written in each other's place would be noticed.
    for (int b = 0; b < kVrfBlockCount; ++b) VrfBlockSize(header, static_cast<TVrfBlock>(b)) = 100 + b;
    for (int32_t& reserved : header.Reserved) reserved = -7;
    const std::string bytes = EncodeVrfHeader(header);
    // One version, ten block sizes and five reserved integers of four bytes each: 16 * 4 = 64.
    ASSERT_EQ(bytes.size(), 64u);
    const auto at = [&bytes](int offset) {
        int32_t v;
        // Copied rather than read through a cast pointer, since a string's bytes need not be
        // aligned for an int32_t.
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    };
    EXPECT_EQ(at(0), 1);
    EXPECT_EQ(at(4), 100 + vbProjectHeader);
    // This is the order of the sizes, not of the blocks: the summary's size comes second here,
    // while its block is the last one in the file.
    EXPECT_EQ(at(8), 100 + vbProjectSummary);
    EXPECT_EQ(at(12), 100 + vbUnits);
    EXPECT_EQ(at(16), 100 + vbSystem);
    EXPECT_EQ(at(20), 100 + vbPipe);
    EXPECT_EQ(at(24), 100 + vbBranchPipe);
    EXPECT_EQ(at(28), 100 + vbHR);
    EXPECT_EQ(at(32), 100 + vbHeader);
    EXPECT_EQ(at(36), 100 + vbBranch);
    EXPECT_EQ(at(40), 100 + vbBranchItems);
    for (int offset = 44; offset < 64; offset += 4) EXPECT_EQ(at(offset), -7);
    // Decoding and encoding again must lose nothing, the reserved integers included.
    const TVrfHeader back = DecodeVrfHeader(bytes);
    EXPECT_EQ(EncodeVrfHeader(back), bytes);
}

// Provides the ten tables a file is built from. Owned keeps them alive and Tables holds the bare
// pointers that BuildVrfFile and ReadVrfTables take, indexed by block number. Row counts and
// values differ from table to table, so a block loaded into the wrong one shows: table 3 holds 300
// to 303, table 4 holds 400 to 404.
class ProjectFileTablesTest : public ::testing::Test {
protected:
    // Ten tables of one integer field, table b holding b + 1 rows of the values b * 100 + row.
    void SetUp() override {
        for (int b = 0; b < kVrfBlockCount; ++b) {
            Owned[b] = MemTable({{"n", db::ftInteger, 0}});
            Tables[b] = Owned[b].get();
            for (int row = 0; row <= b; ++row) AddRow(*Tables[b], {{"n", int64_t{b * 100 + row}}});
        }
    }
    std::array<std::unique_ptr<db::TdxMemData>, kVrfBlockCount> Owned;
    TVrfTables Tables{};
};

TEST_F(ProjectFileTablesTest, TenBlocksOfDifferentSizesReadBackIntoTheirTables) {
    TVrfHeader header;
    header.Reserved = {1, 2, 3, 4, 5};
    // The header is passed to be filled in: building sets its version and block sizes, but leaves
    // the reserved integers as the caller gave them.
    const std::string file = BuildVrfFile(header, Tables);
    EXPECT_EQ(header.Version, 2);
    EXPECT_EQ(header.Reserved, (std::array<int32_t, 5>{1, 2, 3, 4, 5}));

    // Tables of the same structure but without rows, so all they hold afterwards came from the
    // file.
    std::array<std::unique_ptr<db::TdxMemData>, kVrfBlockCount> fresh;
    TVrfTables freshTables{};
    for (int b = 0; b < kVrfBlockCount; ++b) {
        fresh[b] = MemTable({{"n", db::ftInteger, 0}});
        freshTables[b] = fresh[b].get();
    }
    const TVrfFile read = ReadVrfTables(file, freshTables);
    ASSERT_TRUE(read.Readable);
    EXPECT_EQ(read.Header.Reserved, header.Reserved);
    for (int b = 0; b < kVrfBlockCount; ++b) EXPECT_EQ(Rows(*freshTables[b]), Rows(*Tables[b])) << b;
    // A copy, because building writes into the header it is given and `read` is const. The
    // reserved integers travel with it, which the byte comparison needs.
    TVrfHeader again = read.Header;
    EXPECT_EQ(BuildVrfFile(again, freshTables), file);
}

// Only the bytes the header and blocks take are read from disk: bytes past them, however many, are
// never in memory; a file shorter than its blocks is read whole (the reader then refuses it).
TEST_F(ProjectFileTablesTest, OnlyTheBytesOfTheHeaderAndBlocksAreRead) {
    kavori::testing::ScratchDir folder;
    TVrfHeader header;
    const std::string file = BuildVrfFile(header, Tables);
    // A header of a refused version that claims a block of 1 GiB. Its sizes must not be followed,
    // so just the header is expected back.
    const std::string later = [] {
        TVrfHeader newer;
        newer.Version = kVrfRefusedVersion;
        VrfBlockSize(newer, vbUnits) = 1 << 30;
        return EncodeVrfHeader(newer);
    }();
    // 4 MiB behind the part that counts, enough to notice if it were read.
    const std::string tail(4 << 20, '\0');
    // Each pair is what is written and what must come back. With all sizes zero only the header
    // counts; a file three bytes short, or shorter than a header, comes back as it is without an
    // exception.
    const std::pair<std::string, std::string> cases[] = {
        {file + tail, file},   {std::string(kVrfHeaderBytes, '\0') + tail, std::string(kVrfHeaderBytes, '\0')},
        {later + tail, later}, {file.substr(0, file.size() - 3), file.substr(0, file.size() - 3)},
        {"short", "short"},
    };
    const std::string path = folder.Path + "p.vrf";
    for (const auto& [written, read] : cases) {
        SCOPED_TRACE(written.size());
        WriteFileAtomically(path, written);
        EXPECT_EQ(ReadVrfFileBytes(path), read);
    }
}

TEST_F(ProjectFileTablesTest, ADamagedFileChangesNoTableALaterVersionIsNotRead) {
    TVrfHeader header;
    const std::string file = BuildVrfFile(header, Tables);
    // The last block's field count -1: the nine before it are parsed, none loaded.
    std::string badLast = file;
    // The summary block lies at the end of the file, so its start is found by counting back its
    // size. Its field count follows 3 bytes of "Ver" and 8 of version, hence the 11.
    badLast.replace(badLast.size() - VrfBlockSize(header, vbProjectSummary) + 11, 4, "\xFF\xFF\xFF\xFF");
    // Offsets 12 and 20 are the sizes of vbUnits and vbPipe in the header. Each case is refused at
    // another point, from the incomplete header to the content of the last block.
    const std::string cases[] = {
        file.substr(0, 63),                                  // header cut
        file.substr(0, file.size() - 1),                     // last block cut
        std::string(file).replace(12, 4, "\xFE\xFF\xFF\xFF"),  // a size of -2
        std::string(file).replace(20, 4, "\xFF\xFF\xFF\x7F"),  // a size past the end
        badLast,
    };
    for (const std::string& bytes : cases) {
        std::array<std::unique_ptr<db::TdxMemData>, kVrfBlockCount> fresh;
        TVrfTables freshTables{};
        for (int b = 0; b < kVrfBlockCount; ++b) {
            fresh[b] = MemTable({{"n", db::ftInteger, 0}});
            freshTables[b] = fresh[b].get();
            // No table in the file holds -1, so finding just this row afterwards proves that
            // nothing was loaded. It is checked for all ten, since the tables must change together
            // or not at all.
            AddRow(*fresh[b], {{"n", int64_t{-1}}});
        }
        EXPECT_THROW(ReadVrfTables(bytes, freshTables), EProjectFileError) << bytes.size();
        for (int b = 0; b < kVrfBlockCount; ++b) EXPECT_EQ(Rows(*freshTables[b]), std::vector<std::string>{"-1"});
    }

    std::string later = file;
    // The version is the first integer, low byte first, so this alone turns 2 into 3. A later
    // version is reported through Readable and not by an exception, and the decoded header is
    // still returned.
    later[0] = 3;
    const TVrfFile read = ReadVrfTables(later, Tables);
    EXPECT_FALSE(read.Readable);
    EXPECT_EQ(read.Header.Version, 3);
}

}  // namespace
}  // namespace selector::testing
