// Cursor navigation against a model: a random table whose name indexes are three B-tree levels
// deep, some of its records deleted, is walked over random index switches and ranges; every walk,
// move, jump to a record number or bookmark or another cursor's record, key number, count and key
// search must give what a sorted list of the live records says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/key_ranges.h"
#include "table_test_support.h"
#include "tests/storage/index_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::DeleteRecord;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;

using Key = std::vector<uint8_t>;

constexpr uint16_t kEnglish = 0x0409;
// Long names make long keys: few entries per page, so a few hundred records give three levels.
constexpr uint8_t kNameSize = 200;
constexpr int kRecords = 700;
// The indexes: the primary one on ID, non-unique ascending and descending ones on Name, and a
// unique one on Name and ID.
constexpr uint8_t kById = 0;
constexpr uint8_t kByName = 1;
constexpr uint8_t kByNameDown = 2;
constexpr uint8_t kByNameId = 3;
constexpr uint8_t kOrders[] = {kById, kByName, kByNameDown, kByNameId, kPhysicalOrder};

struct Shape {
    const char* name;
    uint16_t languageId;
    bool caseInsensitive;
};

// One end of a range, or a search: the key built from a record buffer and how many leading bytes
// of it count (all of them for a whole key, the leading fields for a partial one).
struct Bound {
    Key key;
    uint16_t prefix = 0;
};

class NavigationModelTest : public testing::DirectoryTest, public ::testing::WithParamInterface<Shape> {
protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        const Shape shape = GetParam();
        const bool ci = shape.caseInsensitive;
        // ID runs descending inside each name on the tables without a language only: under a
        // language such a field is compared in reverse but padded as if ascending, so a search on
        // the name alone lands after the name's keys.
        const std::vector<uint8_t> idDescending =
            shape.languageId == 0 ? std::vector<uint8_t>{0, 1} : std::vector<uint8_t>{};
        CreateCheckedTable(*db, "T", shape.languageId,
                           {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, kNameSize)},
                           {IndexDesc("", {1}, true), IndexDesc("ByName", {2}, false, false, ci),
                            IndexDesc("ByNameDown", {2}, false, true, ci),
                            IndexDesc("ByNameId", {2, 1}, true, false, ci, idDescending)});
        writer = &Open("T");
        for (int i = 0; i < kRecords; ++i) {
            std::vector<uint8_t> stored;
            const int32_t recordNo = LoadRecord(*writer, Record(RandomName(), 0), &stored);
            ASSERT_EQ(recordNo, i + 1);
            rows.push_back(Row{stored, true});
        }
        writer->SelectIndex(kById);
        const uint16_t idLength = writer->GetKeyLength();
        writer->SelectIndex(kByNameId);
        nameLength = static_cast<uint16_t>(writer->GetKeyLength() - idLength);
        writer->SelectIndex(kById);
        DeleteSome(kRecords / 8);
        cursor = &Open("T");
        other = &Open("T");
    }

    // A record buffer with that name (null when empty) and record id.
    std::vector<uint8_t> Record(const std::string& name, int32_t id) const {
        std::vector<uint8_t> record(writer->GetRecordSize(), 0);
        writer->PutField(2, record.data(), false, false, name.c_str());
        TDataCursor::SetRecordId(id, record.data());
        return record;
    }

    std::string RandomName() {
        static const std::string letters = "aAbBeE\xE9\xC9z";
        std::string name;
        const size_t size = random() % 4;
        for (size_t i = 0; i < size; ++i) name += letters[random() % letters.size()];
        return name;
    }

    // Deletes `count` live records picked at random and lets the reading cursor (when open) learn
    // of it.
    void DeleteSome(int count) {
        for (int done = 0; done < count;) {
            Row& row = rows[random() % rows.size()];
            if (!row.live) continue;
            DeleteRecord(*writer, row.stored);
            row.live = false;
            ++done;
        }
        writer->Table()->WriteBuffers();
        if (cursor != nullptr) cursor->Refresh();
        if (other != nullptr) other->Refresh();
    }

    // Deletes records, the one the cursor stands on among them. After its refresh the cursor
    // stands on the first record at or after the deleted one in its order; when none follows, on
    // the last record (after-last in key order).
    void DeleteUnderTheCursor() {
        std::vector<int32_t> view = Expected();
        if (view.empty()) return DeleteSome(kRecords / 10);
        ASSERT_TRUE(cursor->SetToRecordNumber(1 + static_cast<int32_t>(random() % view.size())));
        const int32_t recordNo = cursor->GetRecordNumber();
        Row& row = rows[static_cast<size_t>(recordNo - 1)];
        const bool physical = cursor->IndexNo() == kPhysicalOrder;
        const Key key = physical ? Key{} : KeyOf(row.stored);
        DeleteRecord(*writer, row.stored);
        row.live = false;
        DeleteSome(kRecords / 10);
        view = Expected();
        const uint16_t length = cursor->GetKeyLength();
        const auto next = std::find_if(view.begin(), view.end(), [&](int32_t n) {
            return physical ? n > recordNo : Compare(KeyOf(rows[static_cast<size_t>(n - 1)].stored), key, length) > 0;
        });
        SCOPED_TRACE(::testing::Message() << "deleted record " << recordNo);
        if (next != view.end()) {
            ExpectAt(view, static_cast<int32_t>(next - view.begin()) + 1, false, false);
        } else if (!view.empty()) {
            EXPECT_EQ(cursor->GetRecordNumber(), view.back());
            if (!physical) {
                EXPECT_TRUE(cursor->AfterLast());
            }
        }
    }

    static int32_t RecordNo(const std::vector<uint8_t>& record) { return TDataCursor::GetRecordNumber(record.data()); }

    Key KeyOf(const std::vector<uint8_t>& record) const {
        Key key(kKeyBufferSize, 0);
        cursor->BuildKey(record.data(), key.data(), record.data());
        return key;
    }

    int Compare(const Key& a, const Key& b, uint16_t length) const {
        return cursor->CompareKeys(a.data(), b.data(), length);
    }

    // The leading bytes of the active index's key that a search or range over `fieldCount` fields
    // and `partialLength` characters of the next field compares: a unique index over all of its
    // fields compares whole keys; otherwise the fields asked for (all of them on a non-unique
    // index when neither is given) and the characters, without the record id that ends a
    // non-unique key.
    uint16_t PrefixOf(int32_t fieldCount, uint8_t partialLength = 0) const {
        const TActiveIndexDesc& index = cursor->ActiveIndex();
        const bool partial = (fieldCount >= 1 && fieldCount < index.FieldCount) || !index.Unique ||
                             (fieldCount == 0 && partialLength > 0);
        if (!partial) return index.KeyLength;
        // Bytes of each key field: ID alone, or Name and (in ByNameId) ID after it.
        const std::vector<int> sizes = cursor->IndexNo() == kById
                                           ? std::vector<int>{index.KeyLength}
                                           : std::vector<int>{nameLength, index.KeyLength - nameLength};
        const int32_t count = fieldCount == 0 && partialLength == 0 ? index.FieldCount : fieldCount;
        int length = partialLength > 0 ? partialLength + 1 : 0;
        for (int32_t i = 0; i < count; ++i) length += sizes[static_cast<size_t>(i)];
        return static_cast<uint16_t>(std::min<int>(length, index.KeyLength));
    }

    // The live records in the active order, within the range when one is set.
    std::vector<int32_t> Expected() const {
        std::vector<int32_t> records;
        if (cursor->IndexNo() == kPhysicalOrder) {
            for (const Row& row : rows) {
                if (row.live) records.push_back(RecordNo(row.stored));
            }
            return records;
        }
        std::vector<std::pair<Key, int32_t>> entries;
        for (const Row& row : rows) {
            if (row.live) entries.emplace_back(KeyOf(row.stored), RecordNo(row.stored));
        }
        const uint16_t length = cursor->GetKeyLength();
        std::sort(entries.begin(), entries.end(),
                  [&](const auto& a, const auto& b) { return Compare(a.first, b.first, length) < 0; });
        for (const auto& [key, recordNo] : entries) {
            if (ranged && (Compare(key, start.key, start.prefix) < 0 || Compare(key, end.key, end.prefix) > 0))
                continue;
            records.push_back(recordNo);
        }
        return records;
    }

    // A range end from a random name and id over a random number of leading fields, or (now and
    // then) none: an all-zero key.
    Bound RandomBound(std::vector<uint8_t>& values, int32_t& fieldCount, bool& none) {
        none = random() % 8 == 0;
        fieldCount = cursor->IndexNo() == kByNameId ? static_cast<int32_t>(random() % 3) : 0;
        values = Record(RandomName(), static_cast<int32_t>(random() % (kRecords + 20)));
        if (none) return Bound{Key(kKeyBufferSize, 0), cursor->GetKeyLength()};
        return Bound{KeyOf(values), PrefixOf(fieldCount)};
    }

    void SetRandomRange() {
        std::vector<uint8_t> startValues;
        std::vector<uint8_t> endValues;
        int32_t startFields = 0;
        int32_t endFields = 0;
        bool noStart = false;
        bool noEnd = false;
        start = RandomBound(startValues, startFields, noStart);
        end = RandomBound(endValues, endFields, noEnd);
        // Mostly the right way round, so that most ranges hold records.
        if (random() % 6 != 0 && Compare(start.key, end.key, std::min(start.prefix, end.prefix)) > 0) {
            std::swap(start, end);
            std::swap(startValues, endValues);
            std::swap(startFields, endFields);
            std::swap(noStart, noEnd);
        }
        // Half of the ranges come as raw keys, the others as record buffers.
        const bool raw = random() % 2 == 0;
        const Key startKey = KeyOf(startValues);
        const Key endKey = KeyOf(endValues);
        const uint8_t* startArg = raw ? startKey.data() : startValues.data();
        const uint8_t* endArg = raw ? endKey.data() : endValues.data();
        cursor->SetRange(raw, noStart ? nullptr : startArg, startFields, noEnd ? nullptr : endArg, endFields);
        ranged = true;
    }

    // Where the cursor stands: on the expected record with that key number, cracks as given.
    void ExpectAt(const std::vector<int32_t>& expected, int32_t number, bool beforeFirst, bool afterLast) const {
        ASSERT_GE(number, 1);
        ASSERT_LE(number, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(cursor->GetRecordNumber(), expected[static_cast<size_t>(number - 1)]);
        EXPECT_EQ(cursor->GetCurrentKeyNumber(), number);
        EXPECT_EQ(cursor->BeforeFirst(), beforeFirst);
        EXPECT_EQ(cursor->AfterLast(), afterLast);
    }

    void CheckWalks(const std::vector<int32_t>& expected) {
        const int32_t n = static_cast<int32_t>(expected.size());
        std::vector<uint8_t> buffer(cursor->RecordSize());
        cursor->SetToBegin();
        for (int32_t i = 1; i <= n; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
            ASSERT_EQ(RecordNo(buffer), expected[static_cast<size_t>(i - 1)]);
            ASSERT_NO_FATAL_FAILURE(ExpectAt(expected, i, false, false));
        }
        EXPECT_EQ(cursor->GetNextRecord(buffer.data()), KAVORI_EOF);
        cursor->SetToEnd();
        for (int32_t i = n; i >= 1; --i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
            ASSERT_EQ(RecordNo(buffer), expected[static_cast<size_t>(i - 1)]);
            ASSERT_NO_FATAL_FAILURE(ExpectAt(expected, i, false, false));
        }
        EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), KAVORI_BOF);
    }

    void CheckRecordNumbers(const std::vector<int32_t>& expected) {
        const int32_t n = static_cast<int32_t>(expected.size());
        std::vector<int32_t> numbers = {0, 1, n, n + 1, -3, n + 40};
        for (int i = 0; i < 12; ++i) numbers.push_back(1 + static_cast<int32_t>(random() % std::max(n, 1)));
        for (int32_t k : numbers) {
            SCOPED_TRACE(::testing::Message() << "record number " << k);
            const bool inside = k >= 1 && k <= n;
            ASSERT_EQ(cursor->SetToRecordNumber(k), inside);
            if (inside) {
                ExpectAt(expected, k, false, false);
            } else if (n > 0) {
                EXPECT_EQ(cursor->BeforeFirst(), k < 1);
                EXPECT_EQ(cursor->AfterLast(), k > n);
            }
        }
    }

    void CheckMoves(const std::vector<int32_t>& expected) {
        const int32_t n = static_cast<int32_t>(expected.size());
        if (n == 0) return;
        for (int i = 0; i < 16; ++i) {
            const int32_t from = 1 + static_cast<int32_t>(random() % n);
            const int32_t span = std::max(n / 3, 3);
            int32_t by = static_cast<int32_t>(random() % (2 * span + 1)) - span;
            if (by == 0) by = 1;
            SCOPED_TRACE(::testing::Message() << "from " << from << " by " << by);
            ASSERT_TRUE(cursor->SetToRecordNumber(from));
            cursor->BeginRead();
            cursor->MoveBy(by);
            cursor->EndRead();
            const int32_t to = from + by;
            ExpectAt(expected, std::clamp(to, 1, n), to<1, to> n);
        }
    }

    // Random reads and moves in both directions from the ends and from a record, against a model
    // position: a read or move past an end stays on the end record with that end's crack set, and
    // a read from a crack comes back to the record at that end. Bookmarks taken on the way lead
    // back to their records.
    void CheckRandomWalk(const std::vector<int32_t>& expected) {
        const int32_t n = static_cast<int32_t>(expected.size());
        if (n == 0) return;
        std::vector<uint8_t> buffer(cursor->RecordSize());
        struct Mark {
            std::vector<uint8_t> bookmark;
            int32_t at;
        };
        std::vector<Mark> marks;
        int32_t at = 0;
        bool beforeFirst = false;
        bool afterLast = false;
        switch (random() % 3) {
            case 0:
                cursor->SetToBegin();
                at = 1;
                beforeFirst = true;
                break;
            case 1:
                cursor->SetToEnd();
                at = n;
                afterLast = true;
                break;
            default:
                at = 1 + static_cast<int32_t>(random() % n);
                ASSERT_TRUE(cursor->SetToRecordNumber(at));
        }
        auto moveTo = [&](int64_t to) {
            beforeFirst = to < 1;
            afterLast = to > n;
            at = static_cast<int32_t>(std::clamp<int64_t>(to, 1, n));
        };
        for (int step = 0; step < 40; ++step) {
            const unsigned op = random() % 4;
            SCOPED_TRACE(::testing::Message()
                         << "step " << step << " op " << op << " from " << at << (beforeFirst ? " before-first" : "")
                         << (afterLast ? " after-last" : ""));
            if (op < 2) {
                const bool forward = op == 0;
                const bool back = forward ? beforeFirst : afterLast;
                if (back)
                    moveTo(forward ? 1 : n);
                else
                    moveTo(int64_t{at} + (forward ? 1 : -1));
                const uint16_t result =
                    forward ? cursor->GetNextRecord(buffer.data()) : cursor->GetPriorRecord(buffer.data());
                const bool past = forward ? afterLast : beforeFirst;
                ASSERT_EQ(result, past ? (forward ? KAVORI_EOF : KAVORI_BOF) : 0);
                ASSERT_EQ(RecordNo(buffer), past ? 0 : expected[static_cast<size_t>(at - 1)]);
            } else {
                const int32_t span = op == 2 ? 3 : std::max(n / 2, 3);
                int32_t by = static_cast<int32_t>(random() % (2 * span + 1)) - span;
                if (by == 0) by = -1;
                moveTo(int64_t{at} + by);
                cursor->BeginRead();
                cursor->MoveBy(by);
                cursor->EndRead();
            }
            ASSERT_NO_FATAL_FAILURE(ExpectAt(expected, at, beforeFirst, afterLast));
            if (!beforeFirst && !afterLast) marks.push_back(Mark{cursor->GetBookmark(), at});
        }
        // Back to the records marked on the way; bookmarks compare as their places do.
        for (size_t i = 0; i < marks.size(); i += 1 + random() % 4) {
            const Mark& mark = marks[i];
            const Mark& other = marks[random() % marks.size()];
            SCOPED_TRACE(::testing::Message() << "bookmark of " << mark.at << " against " << other.at);
            EXPECT_EQ(cursor->CompareBookmarks(mark.bookmark.data(), other.bookmark.data()),
                      (mark.at > other.at) - (mark.at < other.at));
            ASSERT_TRUE(cursor->SetToBookmark(mark.bookmark.data(), false, false));
            ASSERT_NO_FATAL_FAILURE(ExpectAt(expected, mark.at, false, false));
        }
    }

    // SetToCursor from a cursor on the whole table by ID: the same record when the view holds it,
    // else 8710.
    void CheckSetToCursor(const std::vector<int32_t>& expected) {
        std::vector<int32_t> live;
        for (const Row& row : rows) {
            if (row.live) live.push_back(RecordNo(row.stored));
        }
        for (int i = 0; i < 8; ++i) {
            const int32_t k = 1 + static_cast<int32_t>(random() % live.size());
            ASSERT_TRUE(other->SetToRecordNumber(k));
            const int32_t recordNo = other->GetRecordNumber();
            const auto at = std::find(expected.begin(), expected.end(), recordNo);
            SCOPED_TRACE(::testing::Message() << "record " << recordNo);
            if (at == expected.end()) {
                EXPECT_EQ(cursor->SetToCursor(*other), KAVORI_RECNOTFOUND);
            } else {
                EXPECT_EQ(cursor->SetToCursor(*other), 0);
                ExpectAt(expected, static_cast<int32_t>(at - expected.begin()) + 1, false, false);
            }
        }
    }

    // FindKey on names and ids that exist and that do not, whole keys and leading fields, nearest
    // or not.
    void CheckFindKey(const std::vector<int32_t>& expected) {
        const int32_t n = static_cast<int32_t>(expected.size());
        std::vector<uint8_t> out(cursor->RecordSize());
        std::vector<Key> keys;
        if (cursor->IndexNo() != kPhysicalOrder) {
            for (int32_t recordNo : expected) keys.push_back(KeyOf(rows[static_cast<size_t>(recordNo - 1)].stored));
        }
        const uint16_t keyLength = cursor->GetKeyLength();
        for (int i = 0; i < 16; ++i) {
            std::vector<uint8_t> values;
            if (n > 0 && random() % 2 == 0) {
                values = rows[static_cast<size_t>(expected[random() % n] - 1)].stored;
            } else {
                values = Record(RandomName(), static_cast<int32_t>(random() % (kRecords + 20)));
            }
            const int32_t fieldCount = cursor->IndexNo() == kByNameId ? static_cast<int32_t>(random() % 3) : 0;
            // Leading characters of a name: bytes only, where a prefix of a name sorts as the
            // names that start with it.
            const bool byName = cursor->IndexNo() != kById && cursor->IndexNo() != kPhysicalOrder && fieldCount == 0;
            const uint8_t partialLength = GetParam().languageId == 0 && byName ? static_cast<uint8_t>(random() % 4) : 0;
            const bool nearest = random() % 2 == 0;
            if (n > 0) {
                ASSERT_TRUE(cursor->SetToRecordNumber(1 + static_cast<int32_t>(random() % n)));
            }
            const int32_t before = cursor->GetRecordNumber();
            SCOPED_TRACE(::testing::Message() << "search " << i << " fields " << fieldCount << " characters "
                                              << static_cast<int>(partialLength) << " nearest " << nearest);

            if (cursor->IndexNo() == kPhysicalOrder) {
                EXPECT_FALSE(cursor->FindKey(false, values.data(), fieldCount, nearest, 0, out.data()));
                EXPECT_EQ(cursor->GetRecordNumber(), before);
                continue;
            }
            const Key key = KeyOf(values);
            const uint16_t prefix = PrefixOf(fieldCount, partialLength);
            const bool partial = prefix < keyLength;
            const auto at =
                std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return Compare(k, key, prefix) >= 0; });
            const bool found = at != keys.end() && Compare(*at, key, prefix) == 0;
            int32_t want = before;
            if (n == 0) {
                want = 0;
            } else if (found || partial || nearest) {
                want = at == keys.end() ? expected.back() : expected[static_cast<size_t>(at - keys.begin())];
            } else if (ranged && Compare(key, start.key, start.prefix) < 0) {
                want = expected.front();
            } else if (ranged && Compare(key, end.key, end.prefix) > 0) {
                want = expected.back();
            }
            EXPECT_EQ(cursor->FindKey(false, values.data(), fieldCount, nearest, partialLength, out.data()), found);
            EXPECT_EQ(cursor->GetRecordNumber(), want);
            if (want != 0) {
                EXPECT_EQ(RecordNo(out), want);
            }
        }
    }

    void CheckView() {
        const std::vector<int32_t> expected = Expected();
        ASSERT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
        {
            SCOPED_TRACE("walks");
            CheckWalks(expected);
        }
        {
            SCOPED_TRACE("record numbers");
            CheckRecordNumbers(expected);
        }
        {
            SCOPED_TRACE("moves");
            CheckMoves(expected);
        }
        {
            SCOPED_TRACE("random walk");
            CheckRandomWalk(expected);
        }
        {
            SCOPED_TRACE("another cursor's record");
            CheckSetToCursor(expected);
        }
        {
            SCOPED_TRACE("searches");
            CheckFindKey(expected);
        }
    }

    struct Row {
        std::vector<uint8_t> stored;
        bool live;
    };

    std::mt19937 random{20261212};
    TDataCursor* writer = nullptr;
    TDataCursor* cursor = nullptr;
    // Stands on records for SetToCursor, in ID order over the whole table.
    TDataCursor* other = nullptr;
    std::vector<Row> rows;
    uint16_t nameLength = 0;
    bool ranged = false;
    Bound start;
    Bound end;
};

TEST_P(NavigationModelTest, WalksMovesAndSearchesMatchASortedList) {
    // The tree walk reads under the write lock, so the writer's own changes raise no restart.
    writer->Table()->WriteLock();
    for (uint8_t index : {kByName, kByNameDown, kByNameId}) {
        writer->SelectIndex(index);
        indextest::TreeWalk walk;
        walk.WalkFreeChain = false;
        indextest::WalkTree(writer->Table()->IndexFile(), *writer, walk);
        EXPECT_GE(walk.Depth, 3) << static_cast<int>(index);
    }
    writer->SelectIndex(kById);
    writer->Table()->WriteUnlock();

    for (int round = 0; round < 24; ++round) {
        // Twice on the way, more records go while the cursor stands on one of them.
        if (round == 8 || round == 16) {
            ASSERT_NO_FATAL_FAILURE(DeleteUnderTheCursor());
        }
        const uint8_t index = kOrders[random() % std::size(kOrders)];
        SCOPED_TRACE(::testing::Message() << "round " << round << " index " << static_cast<int>(index));
        // Switching (or dropping the range) keeps the record the cursor stands on.
        const int32_t was = cursor->GetRecordNumber();
        const bool onRecord = was != 0 && !cursor->BeforeFirst() && !cursor->AfterLast();
        if (index == cursor->IndexNo())
            cursor->ResetRange();  // a switch to the active index does nothing
        else
            cursor->SetIndexNumber(index);
        ranged = false;
        ASSERT_FALSE(cursor->RangeIsActive());
        if (onRecord) {
            EXPECT_EQ(cursor->GetRecordNumber(), was);
            EXPECT_FALSE(cursor->BeforeFirst() || cursor->AfterLast());
        }
        ASSERT_NO_FATAL_FAILURE(CheckView());
        if (index == kPhysicalOrder) continue;
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(::testing::Message() << "range " << r);
            SetRandomRange();
            ASSERT_NO_FATAL_FAILURE(CheckView());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, NavigationModelTest,
                         ::testing::Values(Shape{"Bytes", 0, false}, Shape{"BytesCaseInsensitive", 0, true},
                                           Shape{"Language", kEnglish, false},
                                           Shape{"LanguageCaseInsensitive", kEnglish, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

}  // namespace
}  // namespace kavori
