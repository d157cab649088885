/*
 * Checks how a table cursor stores field values in a record buffer and reads them back, along with
 * its descriptor look-ups and the errors it raises. The fixture creates one table of ten fields,
 * opens a cursor on it and sizes a zeroed record to match. The tests write into that buffer
 * through the cursor and read it back or look at its raw bytes. No record is appended to the
 * table, so the buffer and the descriptors are the state under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/byte_order.h"
#include "table_test_support.h"
#include "tests/common/fixed_clock.h"

namespace kavori {
namespace {

using testing::AssignOffsets;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::MakeField;
using testing::MakeTable;
using testing::SetSlotText;

// Numbers start at 1 without gaps, so field n sits at index n - 1 of the definition. fCount
// repeats the last number, 10, which makes fCount + 1 the first number the table lacks.
enum Field : uint16_t { fId = 1, fName, fLower, fFlag, fNotes, fDay, fStampDate, fStampTime, fQty, fTime, fCount = fTime };

TTableDefinition FieldsDefinition() {
    TTableDefinition def;
    def.Fields = {MakeField(fId, "ID", ftInt32, fstAutoInc),
                  MakeField(fName, "Name", ftString, 0, 10),
                  MakeField(fLower, "Lower", ftString, 0, 10),
                  MakeField(fFlag, "Flag", ftBoolean),
                  MakeField(fNotes, "Notes", ftBlob, fstMemo),
                  MakeField(fDay, "Day", ftDate),
                  MakeField(fStampDate, "StampDate", ftTimeStamp),
                  MakeField(fStampTime, "StampTime", ftTimeStamp),
                  MakeField(fQty, "Qty", ftInt32),
                  MakeField(fTime, "Time", ftTime)};
    def.Fields[fName - 1][fdCharCase] = 2;
    def.Fields[fLower - 1][fdCharCase] = 1;
    // The keywords are spelled in lower, upper and mixed case, and the defaults test expects all
    // of them to work. Two fields of the same timestamp type take different keywords, one for the
    // date and one for the time.
    SetSlotText(def.Fields[fDay - 1], fdDefaultValue, "current_date");
    SetSlotText(def.Fields[fStampDate - 1], fdDefaultValue, "CURRENT_DATE");
    SetSlotText(def.Fields[fStampTime - 1], fdDefaultValue, "Current_Time");
    SetSlotText(def.Fields[fQty - 1], fdDefaultValue, "7");
    SetSlotText(def.Fields[fTime - 1], fdDefaultValue, "CURRENT_TIME");
    AssignOffsets(def.Fields);
    def.Indexes.resize(1);
    return def;
}

class CursorFieldsTest : public testing::DirectoryTest {
protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        MakeTable(*db, "T", FieldsDefinition());
        cursor = std::make_unique<TDataCursor>(db);
        cursor->SetTableName("T");
        cursor->Open();
        record.assign(cursor->GetRecordSize(), 0);
    }

    // Position of the field in the record. Where the field has a null byte, that byte comes first,
    // 0 for null and 1 for a value, and the value starts one byte later.
    uint16_t OffsetOf(uint16_t field) {
        TFieldDescImage d{};
        cursor->GetFieldDesc(field, d.data());
        return LoadLE<uint16_t>(&d[kFieldDescOffsetOfs]);
    }

    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> record;
};

// Each row writes into a record full of 0xAB and reads into a buffer full of 0xEE. Neither pattern
// is an expected result, so a null byte or a zero left unwritten shows up as a mismatch.
TEST_F(CursorFieldsTest, PutThenGetNormalisesValues) {
    struct Case {
        const char* what;
        uint16_t field;
        std::vector<uint8_t> input;  // empty: no value (null)
        bool isNull;
        std::vector<uint8_t> stored;  // the first bytes read back
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end() + 1); };
    // Twelve letters put into a field of ten come back as "ABCDEFGHIJ" with a terminator, 11
    // bytes; a null name likewise reads as 11 zeros. A boolean is two bytes wide, and the 5 put in
    // comes back as 1.
    const Case cases[] = {
        {"trailing blanks go", fName, text("ab  "), false, text("AB")},
        {"all blanks are null", fName, text("   "), true, std::vector<uint8_t>(11, 0)},
        {"empty text is null", fName, text(""), true, std::vector<uint8_t>(11, 0)},
        {"lower case applied", fLower, text("MiXed "), false, text("mixed")},
        {"cut to the field size", fName, text("abcdefghijkl"), false, text("ABCDEFGHIJ")},
        {"true normalised", fFlag, {5, 0}, false, {1, 0}},
        {"false kept", fFlag, {0, 0}, false, {0, 0}},
        {"integer copied", fQty, {1, 2, 3, 4}, false, {1, 2, 3, 4}},
        {"no value is null", fQty, {}, true, {0, 0, 0, 0}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        std::fill(record.begin(), record.end(), 0xAB);
        // Only a row without input bytes passes nullptr. The empty text still holds its
        // terminator, so it arrives as a real pointer and has to become null through its content.
        cursor->PutField(row.field, record.data(), false, false, row.input.empty() ? nullptr : row.input.data());
        bool isNull = false;
        std::vector<uint8_t> value(16, 0xEE);
        cursor->GetField(row.field, record.data(), isNull, value.data());
        EXPECT_EQ(isNull, row.isNull);
        EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + row.stored.size()), row.stored);
        EXPECT_EQ(record[OffsetOf(row.field)], row.isNull ? 0 : 1);
    }
}

// A field stored alike in two records moves as reading and putting its value would move it,
// whatever bytes the source holds (a flag byte other than 0 or 1, bytes under a null value); any
// other pair is left to the caller, with the target untouched.
TEST_F(CursorFieldsTest, StoredCopyMovesWhatGetAndPutWould) {
    struct Case {
        uint16_t from;
        uint16_t to;
        bool copied;
    };
    // Equal width is not enough: fQty and fDay both read as 32-bit integers, yet one does not copy
    // to the other. The id, strings, booleans and blobs are declined even onto themselves.
    const Case cases[] = {
        {fDay, fDay, true},      {fStampDate, fStampTime, true}, {fQty, fQty, true}, {fTime, fTime, true},
        {fId, fId, false},       {fName, fName, false},          {fFlag, fFlag, false}, {fNotes, fNotes, false},
        {fQty, fDay, false},     {fDay, fTime, false},
    };
    uint32_t seed = 7;
    // The fixed seed gives the same bytes on every run. The top byte is taken because the low bits
    // of such a generator repeat after short periods.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    for (const Case& row : cases) {
        for (const uint8_t flag : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
            SCOPED_TRACE(std::to_string(row.from) + " to " + std::to_string(row.to) + ", flag " + std::to_string(flag));
            std::vector<uint8_t> source(record.size());
            for (uint8_t& byte : source) byte = next();
            source[OffsetOf(row.from)] = flag;
            // Both targets start from the same pattern, so comparing whole records also catches a
            // byte written outside the field. For a refused pair, the unused put shows what an
            // untouched target looks like.
            std::vector<uint8_t> copied(record.size(), 0xCD);
            std::vector<uint8_t> put(record.size(), 0xCD);
            EXPECT_EQ(cursor->CopyStoredTableField(*cursor, row.from, source.data(), row.to, copied.data()), row.copied);
            if (!row.copied) {
                EXPECT_EQ(copied, put);
                continue;
            }
            bool isNull = true;
            std::vector<uint8_t> value(16, 0);
            cursor->GetTableField(row.from, source.data(), isNull, value.data());
            cursor->PutTableField(row.to, put.data(), false, isNull ? nullptr : value.data());
            EXPECT_EQ(copied, put);
        }
    }
}

TEST_F(CursorFieldsTest, AutoIncrementFieldHasNoNullByte) {
    TDataCursor::SetRecordId(42, record.data());
    bool isNull = true;
    int32_t id = 0;
    cursor->GetField(fId, record.data(), isNull, &id);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(id, 42);

    // For other fields nullptr stores a null; the id has no way to hold one, so this put leaves 42
    // in place.
    cursor->PutField(fId, record.data(), false, false, nullptr);
    EXPECT_EQ(TDataCursor::GetRecordId(record.data()), 42);
    const int32_t next = 43;
    cursor->PutField(fId, record.data(), false, false, &next);
    EXPECT_EQ(TDataCursor::GetRecordId(record.data()), 43);
    EXPECT_EQ(record[0], 0);  // the deleted flag before the id is not a null byte
}

TEST_F(CursorFieldsTest, BlobSlotShowsItsReference) {
    struct Case {
        int32_t reference;
        bool blobEmpty;
        bool isNull;
    };
    // Reference 0 reads as null, and 3 as a value even when the blob is marked empty. For -2 the
    // empty argument decides: false gives a value, true gives null. The reference itself reads
    // back unchanged in each row.
    const Case cases[] = {{3, false, false}, {0, false, true}, {-2, false, false}, {-2, true, true}, {3, true, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::Message() << row.reference << " empty " << row.blobEmpty);
        const uint16_t offset = OffsetOf(fNotes);
        std::memset(&record[offset + 5], 0x77, 4);  // the slot's second half is not the field's
        cursor->PutField(fNotes, record.data(), row.blobEmpty, false, &row.reference);
        // The null byte is at offset and the reference at offset + 1 to offset + 4, so offset + 5
        // is the first byte PutField has to leave alone.
        EXPECT_EQ(record[offset + 5], 0x77);
        bool isNull = false;
        uint8_t value[8];
        std::memset(value, 0xEE, sizeof value);
        cursor->GetField(fNotes, record.data(), isNull, value);
        EXPECT_EQ(isNull, row.isNull);
        EXPECT_EQ(LoadLE<int32_t>(value), row.reference);
        EXPECT_EQ(value[4], 0xEE);
    }
}

TEST_F(CursorFieldsTest, ComputedFieldWrittenOnlyWhenForced) {
    std::vector<TCursorFieldDesc> list(cursor->FieldDescs().begin(), cursor->FieldDescs().end());
    TCursorFieldDesc computed;
    computed.Desc = MakeField(fCount + 1, "Total", ftInt32);
    computed.Desc[fdComputed] = 1;
    list.push_back(computed);
    cursor->SetFieldDefs(list);
    // The added field makes the record longer than the buffer from SetUp, so it is sized anew, and
    // zeroed for the comparison below.
    record.assign(cursor->RecordSize(), 0);

    const int32_t value = 9;
    // With the fourth argument false the put is dropped without an error and not a byte changes;
    // the same call with true stores 9.
    cursor->PutField(fCount + 1, record.data(), false, false, &value);
    EXPECT_EQ(record, std::vector<uint8_t>(cursor->RecordSize(), 0));
    cursor->PutField(fCount + 1, record.data(), false, true, &value);
    bool isNull = true;
    int32_t read = 0;
    cursor->GetField(fCount + 1, record.data(), isNull, &read);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(read, 9);
}

TEST_F(CursorFieldsTest, DefaultsReadTheClock) {
    // 2024-02-29 10:30:05.250
    const rtl::TDateTime now = rtl::ComposeDateTime(rtl::EncodeDate(2024, 2, 29), rtl::EncodeTime(10, 30, 5, 250));
    // Has to be in place before InitRecordDefaults, which takes the current date and time from it.
    testing::FixedClock clock(now);
    std::fill(record.begin(), record.end(), 0xAB);
    cursor->InitRecordDefaults(record.data());
    const TStoredDate today = DateTimeToStoredDate(now);
    const int32_t timeOfDay = DateTimeToStoredTime(now);
    // Milliseconds since midnight: 10:30:05.250 is 37805 seconds and 250 milliseconds, so
    // 37805250. An ASSERT, since the checks of fStampTime and fTime build on it.
    ASSERT_EQ(timeOfDay, ((10 * 60 + 30) * 60 + 5) * 1000 + 250);

    auto value = [&](uint16_t field, auto& out) {
        bool isNull = true;
        cursor->GetTableField(field, record.data(), isNull, &out);
        EXPECT_FALSE(isNull) << field;
    };
    int32_t day = 0;
    value(fDay, day);
    EXPECT_EQ(day, today);
    double stamp = 0;
    value(fStampDate, stamp);
    EXPECT_EQ(stamp, static_cast<double>(today) * kMSecsPerDay);
    value(fStampTime, stamp);
    // CURRENT_TIME carries no date, so the time is counted from the base day, whereas CURRENT_DATE
    // above gave midnight of today.
    EXPECT_EQ(stamp, kTimeStampOfDayZero + timeOfDay);
    int32_t msecs = 0;
    value(fTime, msecs);
    EXPECT_EQ(msecs, timeOfDay);
    int32_t qty = 0;
    value(fQty, qty);
    EXPECT_EQ(qty, 7);
    // Fields without a default stay zero, null bytes included.
    EXPECT_EQ(record[OffsetOf(fName)], 0);
    EXPECT_EQ(TDataCursor::GetRecordId(record.data()), 0);
}

TEST_F(CursorFieldsTest, BadFieldNumbersAndNamesAreRefused) {
    std::vector<uint8_t> value(256);
    TFieldDescImage desc{};
    bool isNull = false;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* name;
    };
    // Two calls pass nullptr for the value, so the field number has to be refused before the value
    // matters.
    const Case cases[] = {
        {"cursor field 0", [&] { cursor->GetField(0, record.data(), isNull, value.data()); }, "0"},
        {"cursor field count + 1", [&] { cursor->PutField(fCount + 1, record.data(), false, true, nullptr); }, "11"},
        {"table field 0", [&] { cursor->GetTableField(0, record.data(), isNull, nullptr); }, "0"},
        {"table field count + 1", [&] { cursor->GetTableFieldDesc(fCount + 1, desc.data()); }, "11"},
        {"descriptor 0", [&] { cursor->GetFieldDesc(0, desc.data()); }, "0"},
        {"unknown number", [&] { cursor->FindCursorFieldDesc(77, desc.data()); }, "77"},
        {"unknown name", [&] { cursor->FindFieldDescByName("Nope", desc.data()); }, "Nope"},
        {"unknown source name", [&] { cursor->FindFieldDesc("Nope", desc.data()); }, "Nope"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const auto error = EngineErrorOf(row.call);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->ErrorCode, KAVORI_OUTOFRANGE);
        EXPECT_NE(std::string(error->what()).find(std::string("Invalid field number or name '") + row.name +
                                                  "' specified for the table 'T'"),
                  std::string::npos)
            << error->what();
    }
}

TEST_F(CursorFieldsTest, DescriptorLookUps) {
    EXPECT_EQ(cursor->GetFieldCount(), fCount);
    EXPECT_EQ(cursor->GetBlobFieldCount(), 1);
    TFieldDescImage desc{};
    // The names are found whatever their case. A miss is reported in different ways:
    // FindFieldByName returns false and FindFieldNumber 0, while FindFieldDescByName and
    // FindFieldDesc raise the out-of-range error.
    cursor->FindFieldDescByName("qty", desc.data());
    EXPECT_EQ(LoadLE<uint16_t>(&desc[fdNumber]), fQty);
    ASSERT_TRUE(cursor->FindFieldByName("LOWER", desc.data()));
    EXPECT_EQ(LoadLE<uint16_t>(&desc[fdFoundPosition]), fLower);
    EXPECT_FALSE(cursor->FindFieldByName("Nope", desc.data()));
    EXPECT_EQ(cursor->FindFieldNumber("flag"), fFlag);
    EXPECT_EQ(cursor->FindFieldNumber("Nope"), 0);
    ASSERT_TRUE(cursor->FindFieldDesc("Notes", desc.data()));
    EXPECT_EQ(desc[kFieldDescTypeOfs], ftBlob);

    // Block counts round up to whole payloads.
    const int32_t payload = cursor->GetBlobBlockDataSize();
    EXPECT_EQ(cursor->GetBlobBlockCount(0), 0);
    EXPECT_EQ(cursor->GetBlobBlockCount(1), 1);
    EXPECT_EQ(cursor->GetBlobBlockCount(payload), 1);
    EXPECT_EQ(cursor->GetBlobBlockCount(payload + 1), 2);
}

TEST_F(CursorFieldsTest, CheckErrorRaisesOnlyCodes) {
    EXPECT_EQ(ErrorCodeOf([&] { cursor->CheckError(0, "x"); }), 0);
    // The text takes the place of the field name in the message, and the cursor adds the name of
    // its table.
    const auto error = EngineErrorOf([&] { cursor->CheckErrorWithText(KAVORI_OUTOFRANGE, "Qty"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(std::string(error->what()).find("'Qty' specified for the table 'T'"), std::string::npos);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->CheckError(KAVORI_OUTOFRANGE, "x"); }), KAVORI_OUTOFRANGE);
}

}  // namespace
}  // namespace kavori
