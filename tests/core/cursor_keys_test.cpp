/*
 * Pins down the exact bytes of index keys and the rules for comparing, padding and incrementing
 * them. The fixture's helpers turn field values into a record and the record into a key of the
 * active index, so each test selects its index before it builds or compares a key. Expected keys
 * are written out by hand: a null byte per field, the value in a form that sorts by bytes, and the
 * record id at the end for a non-unique index. Further tests delete records through keys stored
 * byte for byte, and check index descriptors, record counters and the longest key.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "table_test_support.h"
#include "tests/common/null_key_segments.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::LoadRecord;
using testing::IndexDesc;
using testing::MakeField;

using Key = std::vector<uint8_t>;

constexpr uint16_t kEnglish = 0x0409;

// [ID auto-increment, Qty int32, Name string(5)].
std::vector<TFieldDescImage> KeyFields() {
    return {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Qty", ftInt32), MakeField(3, "Name", ftString, 0, 5)};
}

class CursorKeysTest : public testing::DirectoryTest {
protected:
    // A record of the cursor's table with the given Qty (null without one), Name and id.
    std::vector<uint8_t> Record(TDataCursor& c, const int32_t* qty, const char* name, int32_t id) {
        // Byte 0, the deleted mark, stays 0, so the record counts as active unless a test sets it.
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.PutField(2, record.data(), false, false, qty);
        c.PutField(3, record.data(), false, false, name);
        TDataCursor::SetRecordId(id, record.data());
        return record;
    }

    Key KeyOf(TDataCursor& c, const std::vector<uint8_t>& record) {
        // The buffer is filled with 0xCC so that a write past the active index's key length shows
        // up; the loop below checks the whole tail before it is cut off.
        Key key(kKeyBufferSize, 0xCC);
        c.BuildKey(record.data(), key.data(), record.data());
        for (size_t i = c.GetKeyLength(); i < key.size(); ++i) EXPECT_EQ(key[i], 0xCC) << "written past the key";
        key.resize(c.GetKeyLength());
        return key;
    }
};

TEST_F(CursorKeysTest, KeyBytes) {
    CreateCheckedTable(*db, "K", 0, KeyFields(),
                       {IndexDesc("", {2}, true), IndexDesc("ByQty", {2}, false), IndexDesc("Down", {2}, true, true),
                        IndexDesc("DownField", {2}, true, false, false, {1})});
    TDataCursor& c = Open("K");
    const int32_t zero = 0;
    struct Case {
        const char* what;
        uint8_t index;
        const int32_t* qty;
        int32_t id;
        uint8_t deleted;
        Key key;
    };
    // An int32 is stored most significant byte first with its sign bit flipped, so that byte order
    // equals numeric order: 0 becomes 80 00 00 00, and the id 5 becomes 80 00 00 05. In front
    // stands 1 for a value or 0 for null. A descending field inverts all five bytes, turning 01 80
    // 00 00 00 into FE 7F FF FF FF.
    const Case cases[] = {
        {"unique", 0, &zero, 1, 0, {0x01, 0x80, 0, 0, 0}},
        {"null", 0, nullptr, 1, 0, {0, 0x80, 0, 0, 0}},
        {"non-unique ends with the id", 1, &zero, 1, 0, {0x01, 0x80, 0, 0, 0, 0x80, 0, 0, 1}},
        {"descending index keeps the bytes", 2, &zero, 1, 0, {0x01, 0x80, 0, 0, 0}},
        {"descending field inverts them", 3, &zero, 1, 0, {0xFE, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"descending field, null", 3, nullptr, 1, 0, {0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"record status, active", kRecordStatusIndex, &zero, 5, 0, {0x00, 0x80, 0, 0, 5}},
        {"record status, deleted", kRecordStatusIndex, &zero, 5, 1, {0x01, 0x80, 0, 0, 5}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        c.SelectIndex(row.index);
        std::vector<uint8_t> record = Record(c, row.qty, "ab", row.id);
        // Byte 0 of the record is the deleted mark, which forms the first byte of a record status
        // key. Active records therefore sort ahead of deleted ones in that index.
        record[0] = row.deleted;
        Key key(kKeyBufferSize, 0xCC);
        if (row.index == kRecordStatusIndex) {
            c.BuildRecordIdKey(record.data(), key.data(), record.data());
        } else {
            c.BuildKey(record.data(), key.data(), record.data());
        }
        // The length is asserted first, so the byte comparison below never sets keys of different
        // sizes against each other.
        ASSERT_EQ(c.GetKeyLength(), row.key.size());
        EXPECT_EQ(Key(key.begin(), key.begin() + c.GetKeyLength()), row.key);
    }
    c.SelectIndex(kPhysicalOrder);
    EXPECT_TRUE(c.IsRecordNumberOrder());
    EXPECT_EQ(c.GetKeyLength(), 4);
}

// A null key field of every type: its null byte 0 and the key form of the zero value, inverted for
// a descending field under language 0; a descending index or a table with a language leaves the
// bytes as they are.
TEST_F(CursorKeysTest, NullSegmentsPerFieldType) {
    int n = 0;
    for (const testing::TNullSegmentCase& row : testing::NullSegmentCases()) {
        SCOPED_TRACE(row.What);
        for (const uint16_t language : {uint16_t{0}, kEnglish}) {
            // Each pair of field type and language gets a table of its own, named by a running
            // number.
            const std::string name = "N" + std::to_string(++n);
            CreateCheckedTable(*db, name, language,
                               {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "X", row.Type, 0, row.DeclaredSize)},
                               {IndexDesc("", {}, true), IndexDesc("Up", {2}, true), IndexDesc("DownField", {2}, true, false, false, {1}),
                                IndexDesc("DownIndex", {2}, true, true), IndexDesc("WithId", {2}, false)});
            TDataCursor& c = Open(name);
            // Leftover bytes behind the null byte are not part of the key.
            std::vector<uint8_t> record(c.GetRecordSize(), 0x5A);
            uint8_t desc[kFieldDescSize] = {};
            c.GetTableFieldDesc(2, desc);
            // The field's offset is read from its descriptor as two bytes, low byte first, and the
            // null byte at that place is set to 0.
            record[desc[kFieldDescOffsetOfs] | (desc[kFieldDescOffsetOfs + 1] << 8)] = 0;
            TDataCursor::SetRecordId(7, record.data());
            Key withId = row.Ascending;
            withId.insert(withId.end(), {0x80, 0, 0, 7});
            // Inverted bytes would make no sense to a collation, so under a language a descending
            // field keeps its ascending bytes and the comparison does the reversing.
            const Key downField = language == 0 ? row.Descending : row.Ascending;
            // Index 4 is the non-unique one, so its key is the ascending segment followed by id 7
            // as 80 00 00 07.
            const std::pair<uint8_t, const Key*> expected[] = {{1, &row.Ascending}, {2, &downField}, {3, &row.Ascending}, {4, &withId}};
            for (const auto& [index, key] : expected) {
                SCOPED_TRACE(::testing::Message() << "language " << language << ", index " << int{index});
                c.SelectIndex(index);
                EXPECT_EQ(KeyOf(c, record), *key);
            }
        }
    }
}

// A table whose null keys were written by another writer of the format, in the layout above: its
// records are found through those keys and deleted, every key with them.
TEST_F(CursorKeysTest, NullKeysOfAnotherWriterAreFoundAndDeleted) {
    std::vector<TFieldDescImage> fields = KeyFields();
    fields.push_back(MakeField(4, "Price", ftFloat));
    CreateCheckedTable(*db, "T", 0, fields,
                       {IndexDesc("", {}, true), IndexDesc("ByQty", {2}, false),
                        IndexDesc("DownQty", {2}, false, false, false, {1}), IndexDesc("ByPriceQty", {4, 2}, false)});
    TDataCursor& c = Open("T");
    // The stored image is returned rather than the input, because it carries the id given on
    // loading, which the later key and delete calls need.
    auto row = [&](const int32_t* qty, const char* name, const double* price) {
        std::vector<uint8_t> values = Record(c, qty, name, 0);
        c.PutField(4, values.data(), false, false, price);
        std::vector<uint8_t> stored;
        LoadRecord(c, values, &stored);
        return stored;
    };
    const int32_t five = 5, minusOne = -1;
    const double oneHalf = 1.5, two = 2.0;
    row(&five, "a", &oneHalf);
    // These three records get the ids 2, 3 and 4. Between them they cover both fields null, Qty
    // alone null and Price alone null.
    const std::vector<std::vector<uint8_t>> withNulls = {row(nullptr, "b", nullptr), row(nullptr, "c", &two),
                                                         row(&minusOne, "d", nullptr)};
    // The keys of the records with a null key field, as the other writer wrote them (ids 2, 3, 4).
    const Key nullQty = {0x00, 0x80, 0, 0, 0};
    const Key nullQtyDown = {0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
    const Key nullPrice = {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0};
    auto id = [](uint8_t n) { return Key{0x80, 0, 0, n}; };
    auto join = [](std::initializer_list<Key> parts) {
        Key all;
        for (const Key& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Record is the position in withNulls, so position 0 has id 2. The record with Qty -1 is
    // listed for index 3 alone, since its Qty keys contain no null. In the composite keys the
    // double 2.0 appears as C0 followed by zeros, its sign bit flipped, and -1 as 7F FF FF FF.
    const struct {
        size_t Record;
        uint8_t Index;
        Key Written;
    } written[] = {
        {0, 1, join({nullQty, id(2)})},
        {0, 2, join({nullQtyDown, id(2)})},
        {0, 3, join({nullPrice, nullQty, id(2)})},
        {1, 1, join({nullQty, id(3)})},
        {1, 2, join({nullQtyDown, id(3)})},
        {1, 3, join({{0x01, 0xC0, 0, 0, 0, 0, 0, 0, 0}, nullQty, id(3)})},
        {2, 3, join({nullPrice, {0x01, 0x7F, 0xFF, 0xFF, 0xFF}, id(4)})},
    };
    for (const auto& w : written) {
        const std::vector<uint8_t>& stored = withNulls[w.Record];
        c.SelectIndex(w.Index);
        // The engine's own key goes out before the written one comes in. Both steps need the index
        // selected just above, as KeyOf builds for the active index.
        c.DeleteKey(KeyOf(c, stored).data());
        c.AddKey(w.Written.data(), TDataCursor::GetBufferRecordNumber(stored.data()));
    }
    c.SelectIndex(0);
    c.Table()->WriteBuffers();

    // Found by a search for a null Qty.
    c.SetIndexName("ByQty");
    std::vector<uint8_t> found(c.GetRecordSize());
    // Records 2 and 3 both have a null Qty. Their keys differ in the id at the end, so the first
    // match is record 2.
    EXPECT_TRUE(c.FindKey(false, Record(c, nullptr, "", 0).data(), 1, false, 0, found.data()));
    EXPECT_EQ(TDataCursor::GetRecordId(found.data()), 2);
    c.SetIndexNumber(kPhysicalOrder);

    for (const std::vector<uint8_t>& stored : withNulls) {
        SCOPED_TRACE(TDataCursor::GetRecordId(stored.data()));
        // Deleting a record removes its key from each index, which works only if the key built
        // from the record equals the one stored. A result of 0 means that no error was raised.
        EXPECT_EQ(ErrorCodeOf([&] { testing::DeleteRecord(c, stored); }), 0);
    }
    for (const char* index : {"ByQty", "DownQty", "ByPriceQty"}) {
        SCOPED_TRACE(index);
        c.SetIndexName(index);
        // Record 1, which has no null key field, must be the one left in each index. In ByQty a
        // forgotten null key would even come first, as its leading 0x00 sorts before 0x01.
        EXPECT_EQ(c.GetRecordCount(), 1);
        c.SetToBegin();
        std::vector<uint8_t> record(c.GetRecordSize());
        ASSERT_EQ(c.GetNextRecord(record.data()), 0);
        EXPECT_EQ(TDataCursor::GetRecordId(record.data()), 1);
    }
}

TEST_F(CursorKeysTest, ComparisonFollowsTheIndex) {
    CreateCheckedTable(*db, "Plain", 0, KeyFields(),
                       {IndexDesc("", {2}, true), IndexDesc("Down", {2}, true, true),
                        IndexDesc("DownField", {2}, true, false, false, {1})});
    CreateCheckedTable(*db, "Lang", kEnglish, KeyFields(),
                       {IndexDesc("", {3}, true), IndexDesc("Down", {3}, true, true),
                        IndexDesc("DownField", {3}, true, false, false, {1})});
    TDataCursor& plain = Open("Plain");
    TDataCursor& lang = Open("Lang");
    const int32_t one = 1, two = 2;
    struct Case {
        const char* what;
        TDataCursor* cursor;
        uint8_t index;
        const int32_t* qtyA;
        const char* nameA;
        const int32_t* qtyB;
        const char* nameB;
        int order;  // of A against B
    };
    // Under language 0 a descending index reverses the result of the comparison, while a
    // descending field already has inverted bytes. Under a language the bytes stay ascending and
    // the comparison reverses both kinds. Null sorts before any value when ascending and after it
    // when descending.
    const Case cases[] = {
        {"ascending", &plain, 0, &one, "", &two, "", -1},
        {"descending index, language 0", &plain, 1, &one, "", &two, "", 1},
        {"descending field, language 0", &plain, 2, &one, "", &two, "", 1},
        {"descending field, null last", &plain, 2, nullptr, "", &two, "", 1},
        {"language order", &lang, 0, &one, "b", &one, "B", -1},
        {"language ignores accents", &lang, 0, &one, "e", &one, "\xE9", 0},
        {"null first", &lang, 0, &one, nullptr, &one, "a", -1},
        {"descending index, language", &lang, 1, &one, "a", &one, "b", 1},
        {"descending field, language", &lang, 2, &one, "a", &one, "b", 1},
        {"descending field, language, null", &lang, 2, &one, nullptr, &one, "a", 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        TDataCursor& c = *row.cursor;
        c.SelectIndex(row.index);
        // The ids 1 and 2 do not affect the result, because these indexes are unique and their
        // keys do not contain the id. That is how "e" and its accented form can compare as equal.
        const Key a = KeyOf(c, Record(c, row.qtyA, row.nameA, 1));
        const Key b = KeyOf(c, Record(c, row.qtyB, row.nameB, 2));
        EXPECT_EQ(c.CompareKeys(a.data(), b.data(), c.GetKeyLength()), row.order);
        // Swapping the keys must give the exact opposite, so the comparison has to return -1, 0 or
        // 1 and not just a value of the right sign.
        EXPECT_EQ(c.CompareKeys(b.data(), a.data(), c.GetKeyLength()), -row.order);
    }
}

TEST_F(CursorKeysTest, CaseInsensitiveKeysUnderALanguageAreEqual) {
    CreateCheckedTable(*db, "T", kEnglish, KeyFields(), {IndexDesc("", {}, true), IndexDesc("ByName", {3}, true, false, true)});
    TDataCursor& c = Open("T");
    c.SelectIndex(1);
    const Key lower = KeyOf(c, Record(c, nullptr, "abc", 1));
    const Key upper = KeyOf(c, Record(c, nullptr, "ABC", 2));
    EXPECT_EQ(c.CompareKeys(lower.data(), upper.data(), c.GetKeyLength()), 0);
    // The call takes no key: the index name in the message comes from the index selected above.
    const auto error = EngineErrorOf([&] { c.RaiseKeyViolation(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_KEYVIOL);
    EXPECT_NE(std::string(error->what()).find("Duplicate key found in the index 'ByName' of the table 'T'"),
              std::string::npos);
}

TEST_F(CursorKeysTest, IndexDescriptorsAndCounts) {
    CreateCheckedTable(*db, "T", 0, KeyFields(), {IndexDesc("", {}, true), IndexDesc("ByQty", {2}, false)});
    TDataCursor& c = Open("T");
    // Index 0 was declared without fields, so the table has no primary index and the cursor starts
    // in record number order. The index count is 1 because it leaves index 0 out.
    EXPECT_TRUE(c.HasNoPrimaryIndex());
    EXPECT_TRUE(c.IsRecordNumberOrder());
    EXPECT_EQ(c.GetIndexCount(), 1);
    TIndexDescImage desc{};
    EXPECT_EQ(c.GetIndexDesc(1, desc.data()), 9);
    EXPECT_EQ(IndexDescName(desc.data()), "ByQty");
    std::array<uint8_t, 32> fields{};
    c.GetIndexKeyFields(1, fields.data());
    // The field numbers are two-byte values, low byte first; a 0 follows the single field of this
    // index.
    EXPECT_EQ(LoadLE<uint16_t>(&fields[0]), 2);
    EXPECT_EQ(LoadLE<uint16_t>(&fields[2]), 0);
    for (uint8_t beyond : {uint8_t{33}, uint8_t{254}, kPhysicalOrder}) {
        // The descriptor is filled with 0xAA first, which shows that a request beyond the table's
        // indexes clears the whole buffer besides returning 0.
        desc.fill(0xAA);
        EXPECT_EQ(c.GetIndexDesc(beyond, desc.data()), 0) << int(beyond);
        EXPECT_EQ(desc, TIndexDescImage{}) << int(beyond);
    }

    c.SelectIndex(1);
    EXPECT_FALSE(c.IsRecordNumberOrder());
    EXPECT_EQ(c.ActiveIndex().Name, "ByQty");
    EXPECT_FALSE(c.ActiveIndex().Unique);

    EXPECT_EQ(c.GetTableRecordCount(), 0);
    // The counter moves without any record being stored, so a caller has to keep it in step with
    // the records itself.
    c.IncRecordCount();
    c.IncRecordCount();
    c.DecRecordCount();
    EXPECT_EQ(c.GetTableRecordCount(), 1);
    c.SetIndexCount(0);
    EXPECT_EQ(c.GetIndexCount(), 0);
    c.SetInsertionOrdered(false);
    EXPECT_FALSE(c.HasNoPrimaryIndex());
}

// Under a language the cursor pads with its table's collation: the string's null byte stays, its
// text takes the lowest character and the integer after it zero bytes.
TEST_F(CursorKeysTest, PaddingUsesTheTablesCollation) {
    CreateCheckedTable(*db, "T", kEnglish, KeyFields(), {IndexDesc("", {3, 2}, true)});
    TDataCursor& c = Open("T");
    const int32_t qty = 7;
    Key key = KeyOf(c, Record(c, &qty, "abc", 1));
    // The string(5) segment takes 7 bytes, one for null and six for text, and the integer takes 5,
    // one for null and four for the value.
    ASSERT_EQ(key.size(), 12u);
    // The argument is the number of leading bytes to keep. Here that is the string's null byte;
    // the rest of the string and the whole integer segment, its null byte included, are
    // overwritten.
    c.PadKeyLow(key.data(), 1);
    Key expected(12, 0);
    expected[0] = 1;
    std::fill(expected.begin() + 1, expected.begin() + 7, c.CollationMap()[0]);
    EXPECT_EQ(key, expected);
    EXPECT_EQ(c.GetKeyByteType(2), ftString);
    EXPECT_EQ(c.GetKeyByteType(8), ftInt32);
    EXPECT_TRUE(c.IsHighestChar(c.CollationMap()[255]));
}

// The longest key: 522 bytes of segments and the record id of a non-unique index.
TEST_F(CursorKeysTest, LongestKeyFitsTheKeyBuffers) {
    std::vector<TFieldDescImage> fields = {MakeField(1, "A", ftString, 0, 250), MakeField(2, "B", ftString, 0, 250),
                                           MakeField(3, "C", ftString, 0, 16)};
    CreateCheckedTable(*db, "T", 0, fields, {IndexDesc("", {}, true), IndexDesc("All", {1, 2, 3}, false)});
    TDataCursor& c = Open("T");
    c.SelectIndex(1);
    // Each string segment is two bytes longer than its declared size: 252 + 252 + 18 = 522, and
    // the id adds 4.
    ASSERT_EQ(c.GetKeyLength(), 526);
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    const std::string text(250, 'x');
    c.PutField(1, record.data(), false, false, text.c_str());
    TDataCursor::SetRecordId(3, record.data());
    std::array<uint8_t, kKeyBufferSize> key{};
    c.BuildKey(record.data(), key.data(), record.data());
    // The id's bytes 80 00 00 03 start at offset 522 and read as 0x03000080 when the low byte
    // comes first.
    EXPECT_EQ(LoadLE<uint32_t>(&key[522]), 0x03000080u);  // id 3 in the key form, most significant first
    // Incrementing starts at the last byte of the given length, so the id's closing 3 becomes 4
    // and no carry is needed.
    c.IncrementKey(key.data(), c.GetKeyLength());
    EXPECT_EQ(key[525], 4);
    // With one byte kept, the padding runs through all later segments and the record id, up to the
    // last byte at 525.
    c.PadKeyHigh(key.data(), 1);
    EXPECT_EQ(key[525], 255);
}

}  // namespace
}  // namespace kavori
