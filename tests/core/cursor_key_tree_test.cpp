/*
 * Exercises index trees one key at a time, through the cursor's add, delete, replace, find and
 * range calls. A test creates a table, opens a cursor and selects an index; building, comparing
 * and walking keys all follow that selection, so it has to come first. The largest test mirrors
 * random key changes in an ordered multiset and compares it with a walk over the whole tree.
 * Others write unusual states straight into an index, such as a deep chain of pages, a key with an
 * impossible record number or a stray status key, and check how searches and bitmaps respond.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/records_bitmap.h"
#include "table_test_support.h"
#include "tests/storage/index_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;

using Key = std::vector<uint8_t>;

constexpr uint16_t kEnglish = 0x0409;

// [ID auto-increment, Name string(`size`)].
std::vector<TFieldDescImage> NameFields(uint8_t size) {
    return {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, size)};
}

class KeyTreeTest : public testing::DirectoryTest {
protected:
    // The record starts zero-filled, which leaves byte 0, the deleted mark, at 0 for an active
    // record. The id counts on a non-unique index, whose keys end with it: two records with the
    // same name but different ids get different keys there.
    static std::vector<uint8_t> NameRecord(TDataCursor& c, const std::string& name, int32_t id = 0) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.PutField(2, record.data(), false, false, name.c_str());
        TDataCursor::SetRecordId(id, record.data());
        return record;
    }

    // The key belongs to the index that is active at the time of the call. It is built in a buffer
    // of the full key size and then cut to the active index's key length, so that keys of one
    // index can be compared as whole vectors.
    static Key KeyOf(TDataCursor& c, const std::vector<uint8_t>& record) {
        Key key(kKeyBufferSize, 0);
        c.BuildKey(record.data(), key.data(), record.data());
        key.resize(c.GetKeyLength());
        return key;
    }

    // The keys and links of the active index in order, after a full structural check (key order,
    // separators, branch counts, level links).
    static std::vector<std::pair<Key, int32_t>> Walk(TDataCursor& c) {
        indextest::TreeWalk walk;
        walk.WalkFreeChain = false;
        indextest::WalkTree(c.Table()->IndexFile(), c, walk);
        return walk.Entries;
    }
};

TEST_F(KeyTreeTest, CaseInsensitiveUniqueIndexRefusesTheOtherCase) {
    CreateCheckedTable(*db, "T", kEnglish, NameFields(10), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, true, false, true)});
    TDataCursor& c = Open("T");
    LoadRecord(c, NameRecord(c, "abc"));
    // Both spellings give equal keys under this index, so the second load has to fail, and the
    // record count below must still be 1.
    const auto error = EngineErrorOf([&] { LoadRecord(c, NameRecord(c, "ABC")); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_KEYVIOL);
    EXPECT_NE(std::string(error->what()).find("Duplicate key found in the index 'ByName' of the table 'T'"),
              std::string::npos);
    EXPECT_EQ(c.GetTableRecordCount(), 1);
    EXPECT_EQ(c.IndexNo(), 0);  // the loader's index switches are undone
}

// One index configuration for the model test. The name becomes part of the test's name, so it must
// be unique and made of letters, digits or underscores.
struct Shape {
    const char* name;
    bool unique;
    bool descending;
    bool caseInsensitive;
    uint16_t languageId;
};

class KeyTreeModelTest : public KeyTreeTest, public ::testing::WithParamInterface<Shape> {};

// Random additions, deletions and replacements against an ordered model: after every step the
// tree is sound, holds exactly the model's keys and links in order, and finds the key touched.
TEST_P(KeyTreeModelTest, MaintenanceMatchesAModel) {
    const Shape shape = GetParam();
    // Long keys, so that a few hundred of them fill several leaves under a branch root.
    CreateCheckedTable(*db, "T", shape.languageId, NameFields(200),
                       {IndexDesc("", {}, true),
                        IndexDesc("ByName", {2}, shape.unique, shape.descending, shape.caseInsensitive)});
    TDataCursor& c = Open("T");
    // The key calls below change the index directly, so the write lock is held around the whole
    // loop.
    c.Table()->WriteLock();
    c.SelectIndex(1);
    // Read after SelectIndex, because the length is that of the active index. The model's
    // comparison uses it for as long as index 1 stays selected.
    const uint16_t length = c.GetKeyLength();

    struct Entry {
        Key key;
        int32_t link;
    };
    // The model sorts with the cursor's own comparison, so descending, case-insensitive and
    // language order apply to it as well. The link takes no part: two entries with equal keys are
    // equivalent whatever records they point to.
    auto less = [&](const Entry& a, const Entry& b) { return c.CompareKeys(a.key.data(), b.key.data(), length) < 0; };
    std::multiset<Entry, decltype(less)> model(less);

    // The fixed seed gives the same sequence of steps in each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(20240611);
    // Upper and lower case and accented forms of the same letter are included so that names which
    // differ in bytes can still be equal or neighbours under a collation. Names of one to three of
    // these nine characters give 9 + 81 + 729 = 819 spellings, few enough for a unique index to
    // meet duplicates.
    const std::string letters = "aAbBeE\xE9\xC9z";
    int32_t nextId = 0;
    auto randomKey = [&] {
        std::string name;
        const size_t size = 1 + random() % 3;
        for (size_t i = 0; i < size; ++i) name += letters[random() % letters.size()];
        // The id grows with each key drawn, even one that is later skipped. On a non-unique index
        // the key ends with it, so no two drawn keys are the same there.
        ++nextId;
        return Entry{KeyOf(c, NameRecord(c, name, nextId)), nextId};
    };
    auto pick = [&] {
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        return it;
    };

    for (int step = 0; step < 10000; ++step) {
        SCOPED_TRACE(step);
        // Of the ten values, 0 to 4 add a key, 5 to 7 delete one, 8 replaces one and 9 tries to
        // change a key that is not there. An empty model always leads to an addition, since pick
        // needs at least one entry. At 300 keys the additions turn into deletions, which brings
        // the size down again.
        unsigned op = random() % 10;
        // A few hundred keys fill several leaves; more only make every walk longer.
        if (op < 5 && model.size() >= 300) op = 5;
        Key touched;
        if (op < 5 || model.empty()) {
            Entry entry = randomKey();
            touched = entry.key;
            const bool present = model.count(entry) > 0;
            // A duplicate is reported on a unique index alone. A key already present is then
            // skipped before AddKey, so the multiset never holds two equal entries.
            ASSERT_EQ(c.IsDuplicateKey(entry.key.data()), shape.unique && present);
            if (present) continue;
            c.AddKey(entry.key.data(), entry.link);
            model.insert(entry);
        } else if (op < 8) {
            const auto it = pick();
            touched = it->key;
            // The iterator's key is still needed for this call, so the model entry is erased
            // afterwards.
            c.DeleteKey(it->key.data());
            model.erase(it);
        } else if (op == 8) {
            const auto it = pick();
            Entry entry = randomKey();
            // The new key must be absent from the model, which also rules out replacing a key by
            // an equal one.
            if (model.count(entry) > 0) continue;
            touched = entry.key;
            c.ReplaceKey(it->key.data(), entry.key.data(), entry.link);
            model.erase(it);
            model.insert(entry);
        } else {
            Entry entry = randomKey();
            if (model.count(entry) > 0) continue;
            touched = entry.key;
            // Deleting or replacing a key that is not in the tree must raise an index error. The
            // walk that follows shows that the failed calls changed nothing.
            ASSERT_EQ(ErrorCodeOf([&] { c.DeleteKey(entry.key.data()); }), KAVORI_INDEXCORRUPT);
            ASSERT_EQ(ErrorCodeOf([&] { c.ReplaceKey(entry.key.data(), entry.key.data(), 1); }), KAVORI_INDEXCORRUPT);
        }
        const std::vector<std::pair<Key, int32_t>> entries = Walk(c);
        ASSERT_EQ(entries.size(), model.size());
        auto it = model.begin();
        for (const auto& [key, link] : entries) {
            // This compares bytes, not collation order: a tree holding an equal key in another
            // spelling would fail here.
            ASSERT_EQ(key, it->key);
            ASSERT_EQ(link, it->link);
            ++it;
        }
        // The link 0 is a dummy, as the comparison ignores it. The search must succeed after an
        // addition or replacement and fail after a deletion or a refused change.
        ASSERT_EQ(c.FindIndexKey(touched.data()), model.count(Entry{touched, 0}) > 0);
    }
    c.Table()->WriteUnlock();
}

// The same four configurations run first with language 0 and then with kEnglish. The descending
// ones are non-unique and the case-insensitive ones unique.
INSTANTIATE_TEST_SUITE_P(Shapes, KeyTreeModelTest,
                         ::testing::Values(Shape{"Unique", true, false, false, 0},
                                           Shape{"NonUnique", false, false, false, 0},
                                           Shape{"Descending", false, true, false, 0},
                                           Shape{"CaseInsensitive", true, false, true, 0},
                                           Shape{"UniqueLanguage", true, false, false, kEnglish},
                                           Shape{"NonUniqueLanguage", false, false, false, kEnglish},
                                           Shape{"DescendingLanguage", false, true, false, kEnglish},
                                           Shape{"CaseInsensitiveLanguage", true, false, true, kEnglish}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// A chain of single-entry branch pages down to a leaf: 64 levels are searched, 65 refused.
TEST_F(KeyTreeTest, DescentStopsBelowSixtyFourLevels) {
    for (int levels : {64, 65}) {
        SCOPED_TRACE(levels);
        const std::string name = "T" + std::to_string(levels);
        CreateCheckedTable(*db, name, 0, NameFields(10), {IndexDesc("", {2}, true)});
        TDataCursor& c = Open(name);
        c.Table()->WriteLock();
        c.SelectIndex(0);
        const Key key = KeyOf(c, NameRecord(c, "k"));
        // Built from the leaf up, each page filled as soon as it is taken.
        int32_t below = 0;
        // Page 0 of the loop is the leaf, whose entry links to record 1; each later page links to
        // the one built before it, and the last becomes the root. With 64 levels that makes 63
        // branch pages above the leaf.
        for (int i = 0; i < levels; ++i) {
            TPage* page = nullptr;
            c.Table()->AllocPage(c, page);
            const bool leaf = i == 0;
            page->SetPageKind(leaf ? pkLeaf : (i + 1 == levels ? pkRootBranch : pkBranch));
            int32_t position = 0;
            page->InsertEntry(key.data(), position);
            page->SetEntryLink(1, leaf ? 1 : below);
            // A branch entry also carries the number of keys below it, which is 1 all the way up
            // this chain.
            if (!leaf) page->SetEntryCount(1, 1);
            // The page number is taken before the page is released, since the pointer is not to be
            // used after that.
            below = page->PageNo;
            c.Table()->ReleasePage(page);
        }
        c.Table()->SetRootPageNo(0, below);
        if (levels == 64) {
            EXPECT_TRUE(c.FindIndexKey(key.data()));
        } else {
            EXPECT_EQ(ErrorCodeOf([&] { c.FindIndexKey(key.data()); }), KAVORI_INDEXCORRUPT);
            // Adding a key descends through the same pages, so it must stop at the same depth as a
            // search.
            EXPECT_EQ(ErrorCodeOf([&] { c.AddKey(key.data(), 2); }), KAVORI_INDEXCORRUPT);
        }
        c.Table()->WriteUnlock();
    }
}

// A key whose record number lies outside the table (a damaged leaf) is an index error, not a
// number outside the bitmap.
TEST_F(KeyTreeTest, ARangeMeetingAKeyOfNoRecordIsAnIndexError) {
    CreateCheckedTable(*db, "T", 0, NameFields(10), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, false)});
    TDataCursor& c = Open("T");
    for (const char* name : {"a", "b", "c"}) LoadRecord(c, NameRecord(c, name));
    c.SelectIndex(1);
    const Key low = KeyOf(c, NameRecord(c, "a", 1));
    const Key high = KeyOf(c, NameRecord(c, "z", 1));
    // With three records loaded, 0 lies just below the valid numbers, 4 just above them and 5000
    // far beyond.
    for (const int32_t recordNo : {0, 4, 5000}) {
        SCOPED_TRACE(recordNo);
        // The names b0, b4 and b5000 sort between the bounds "a" and "z", so the range is certain
        // to meet the stray key. The 9 is the id at the end of the key; the bad number goes in as
        // the link.
        const Key stray = KeyOf(c, NameRecord(c, "b" + std::to_string(recordNo), 9));
        c.Table()->WriteLock();
        c.AddKey(stray.data(), recordNo);
        c.Table()->WriteUnlock();
        TRecordsBitmap bitmap;
        bitmap.SetRecordCount(c.GetPhysicalRecordTotal());
        EXPECT_EQ(ErrorCodeOf([&] { c.AddKeyRangeToBitmap(low.data(), high.data(), bitmap); }), KAVORI_INDEXCORRUPT);
        c.Table()->WriteLock();
        // The stray key is removed before the next round, so each number is tested with a single
        // damaged entry in the index.
        c.DeleteKey(stray.data());
        c.Table()->WriteUnlock();
    }
}

// Range counts and range bitmaps agree with a walk over every key.
TEST_F(KeyTreeTest, RangesMatchAWalk) {
    CreateCheckedTable(*db, "T", 0, NameFields(100), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, false)});
    TDataCursor& c = Open("T");
    c.SelectIndex(1);
    TRecordsBitmap bitmap;
    const Key low = KeyOf(c, NameRecord(c, "a", 1));
    const Key high = KeyOf(c, NameRecord(c, "z", 1));
    EXPECT_EQ(c.CountKeysInRange(low.data(), high.data()), 0);  // empty index
    c.AddKeyRangeToBitmap(low.data(), high.data(), bitmap);
    EXPECT_EQ(bitmap.Count(), 0);

    std::mt19937 random(7);
    auto randomName = [&] { return std::string{static_cast<char>('a' + random() % 26), static_cast<char>('a' + random() % 26)}; };
    // There are 26 * 26 = 676 two-letter names for 400 records, so repeated names are likely; the
    // id at the end of each key keeps them apart.
    for (int i = 0; i < 400; ++i) LoadRecord(c, NameRecord(c, randomName()));
    const std::vector<std::pair<Key, int32_t>> entries = Walk(c);
    ASSERT_EQ(entries.size(), 400u);
    bitmap.SetRecordCount(c.GetPhysicalRecordTotal());

    const uint16_t length = c.GetKeyLength();
    for (int round = 0; round < 300; ++round) {
        // The bounds are drawn independently. They may fall on a key, between keys or past the
        // last id, and the start may lie after the end, in which case the expected count is 0.
        Key start = KeyOf(c, NameRecord(c, randomName(), static_cast<int32_t>(random() % 420)));
        Key end = KeyOf(c, NameRecord(c, randomName(), static_cast<int32_t>(random() % 420)));
        // Padding keeps the first two bytes, the null byte and the first letter, and replaces the
        // rest. A start of "cm" thus becomes the lowest key beginning with "c", and an end of "cm"
        // the highest.
        if (round % 3 == 1) c.PadKeyLow(start.data(), 2);   // names from a letter on
        if (round % 3 == 2) c.PadKeyHigh(end.data(), 2);
        SCOPED_TRACE(round);
        int32_t expected = 0;
        std::vector<int32_t> records;
        for (const auto& [key, link] : entries) {
            if (c.CompareKeys(key.data(), start.data(), length) >= 0 && c.CompareKeys(key.data(), end.data(), length) <= 0) {
                ++expected;
                records.push_back(link);
            }
        }
        ASSERT_EQ(c.CountKeysInRange(start.data(), end.data()), expected);
        // The same bitmap serves all rounds without being cleared here, so the count below holds
        // only if each call discards the bits of the range before it. Equal counts plus a set bit
        // for each expected record make the two sets identical.
        c.AddKeyRangeToBitmap(start.data(), end.data(), bitmap);
        ASSERT_EQ(bitmap.Count(), expected);
        for (int32_t record : records) ASSERT_TRUE(bitmap.IsSet(record));
    }
    // Exactly the first and the last key, and the whole index.
    EXPECT_EQ(c.CountKeysInRange(entries.front().first.data(), entries.front().first.data()), 1);
    EXPECT_EQ(c.CountKeysInRange(entries.back().first.data(), entries.back().first.data()), 1);
    Key all0(length, 0), all255(length, 255);
    EXPECT_EQ(c.CountKeysInRange(all0.data(), all255.data()), 400);
    EXPECT_EQ(c.CountKeysInRange(all255.data(), all0.data()), 0);
}

TEST_F(KeyTreeTest, LiveBitmapHoldsTheActiveSlots) {
    CreateCheckedTable(*db, "T", 0, NameFields(10), {IndexDesc("", {}, true)});
    TDataCursor& c = Open("T");
    // Six slots for five records, so that the record number is the index; slot 0 stays empty.
    std::vector<std::vector<uint8_t>> stored(6);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(LoadRecord(c, NameRecord(c, "n" + std::to_string(i)), &stored[i]), i);
    c.Table()->WriteLock();
    c.SelectIndex(kRecordStatusIndex);
    // A status key is the deleted mark followed by the record id. Changing byte 0 of a copy of the
    // stored record gives the key for either status.
    auto statusKey = [&](int record, bool deleted) {
        std::vector<uint8_t> image = stored[record];
        image[0] = deleted ? 1 : 0;
        Key key(kKeyBufferSize, 0);
        c.BuildRecordIdKey(image.data(), key.data(), image.data());
        return key;
    };

    // Every slot active: all ones, whatever index 31 says (a stray deleted key for record 2).
    c.SelectIndex(kRecordStatusIndex);
    c.AddKey(statusKey(2, true).data(), 2);
    c.SelectIndex(0);
    TRecordsBitmap live;
    c.BuildLiveBitmap(live);
    EXPECT_EQ(live.RecordCount(), 5);
    EXPECT_EQ(live.Count(), 5);
    EXPECT_EQ(c.IndexNo(), 0);

    // Records 2 and 4 deleted (the stray key goes, the real ones change status).
    c.SelectIndex(kRecordStatusIndex);
    c.DeleteKey(statusKey(2, true).data());
    for (int record : {2, 4}) {
        c.ReplaceKey(statusKey(record, false).data(), statusKey(record, true).data(), record);
        // The count drops to 3 while five slots remain, so the table no longer counts as fully
        // active and the deleted keys have to be taken into account.
        c.DecRecordCount();
    }
    c.SelectIndex(0);
    c.BuildLiveBitmap(live);
    EXPECT_EQ(c.IndexNo(), 0);
    std::vector<int32_t> set;
    for (int32_t n = 1; n <= live.RecordCount(); ++n) {
        if (live.IsSet(n)) set.push_back(n);
    }
    EXPECT_EQ(set, (std::vector<int32_t>{1, 3, 5}));
    c.Table()->WriteUnlock();
}

}  // namespace
}  // namespace kavori
