/*
 * Checks the B-tree index page from three sides: pages held in memory, their packed images, and
 * whole trees kept in a scratch index file. The page tests build entries by hand, save them to an
 * image and either compare bytes or load them back. The search tests share one leaf and one branch
 * page with the same four keys, so positions and running counts can be worked out on paper. The
 * tree tests must open a file before adding or deleting keys through a cursor, and then walk the
 * whole structure, which raises an engine error as soon as a rule is broken.
 */
#include "engine/storage/index_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/storage/byte_order.h"
#include "index_test_support.h"

namespace kavori {
namespace {

using namespace indextest;

// A page outside any file with the given settings.
struct LoosePage {
    // The key length, compression and uniqueness decide how an entry is laid out, and a page image
    // does not carry them, so they are set here before an entry is added or an image is loaded.
    LoosePage(uint16_t keyLength, uint8_t compression, bool unique, uint8_t kind = pkRootLeaf) : page(nullptr) {
        page.KeyLength = keyLength;
        page.Compression = compression;
        page.Unique = unique;
        page.Kind = kind;
        page.PageNo = 1;
    }
    // Appends without sorting, so callers must pass keys in ascending order if the page is to be
    // searched. The position starts as the old count, and InsertEntry moves it on to the new
    // entry, counted from 1, which is what the two setters need. On an empty page it goes from 0
    // to 1.
    void Add(const Bytes& key, int32_t link, int32_t count = 0) {
        int32_t at = page.Count;
        page.InsertEntry(key.data(), at);
        page.SetEntryLink(at, link);
        page.SetEntryCount(at, count);
        // The packed size is not touched by the steps above in a way the tests rely on, so it is
        // worked out again after the link and count are in place.
        page.UpdatePackedSize();
    }
    TPage page;
};

// Takes int so that tests can mix numbers and character literals in one list; each value is cut to
// its low byte.
Bytes Key(std::initializer_list<int> bytes) {
    Bytes k;
    for (int b : bytes) k.push_back(static_cast<uint8_t>(b));
    return k;
}

// The value sits in the last four bytes, highest byte first, so comparing keys byte by byte gives
// the same order as comparing the numbers. For length 6 and value 395 the key is 0 0 0 0 1 139. A
// length under 4 drops the high bytes of the value.
Bytes BigEndianKey(uint16_t length, uint32_t value) {
    Bytes k(length, 0);
    for (int i = 0; i < 4 && i < length; ++i) k[length - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    return k;
}

// The limit is the 4083 bytes after the page header divided by the entry size: the key, a 4-byte
// link and, on a branch that keeps counts, a 4-byte count. With 8-byte keys that is 12 or 16
// bytes. Compression matters only to leaves, so the kcFull branch still has a fixed limit, while a
// compressed leaf reports 0.
TEST(IndexPageTest, MaxKeys) {
    struct Case {
        uint8_t kind;
        uint8_t compression;
        bool noCount;
        uint8_t slot;
        int32_t expected;
    };
    const Case cases[] = {
        {pkLeaf, kcNone, false, 0, 340},     // 4083 div 12
        {pkBranch, kcNone, false, 0, 255},   // 4083 div 16
        {pkBranch, kcFull, true, 0, 340},    // no counts
        {pkRootBranch, kcNone, false, 32, 340},  // the text index keeps no counts
        {pkLeaf, kcDupByte, false, 0, 0},    // only the packed size limits
    };
    for (const Case& c : cases) {
        LoosePage p(8, c.compression, true, c.kind);
        p.page.NoCount = c.noCount;
        p.page.IndexSlot = c.slot;
        EXPECT_EQ(p.page.GetMaxKeys(), c.expected) << int(c.kind) << " " << int(c.compression);
    }
}

// Each packed entry is a prefix length, the key bytes that differ from the key before, and a
// 4-byte link. The three entries take 1+4+4, 1+1+4 and 1+2+4 bytes, which makes 9+6+7 = 22.
TEST(IndexPageTest, DupByteExamplePacksTo22Bytes) {
    LoosePage p(4, kcDupByte, true);
    p.Add(Key({0x41, 0x41, 0x41, 0x42}), 1);
    p.Add(Key({0x41, 0x41, 0x41, 0x43}), 2);
    p.Add(Key({0x41, 0x41, 0x42, 0x44}), 3);
    EXPECT_EQ(p.page.EntryPrefix(1), 0);
    EXPECT_EQ(p.page.EntryPrefix(2), 3);
    // The prefix is measured against the entry just before, not the first one: 41 41 42 44 and 41
    // 41 41 43 share two bytes.
    EXPECT_EQ(p.page.EntryPrefix(3), 2);
    EXPECT_EQ(p.page.PackedSize, 22);
    Bytes image(kIndexPageSize);
    p.page.SaveToBuffer(image.data());
    // The packed size is a little-endian word at offset 11 of the header, so a size below 256
    // shows in this byte alone.
    EXPECT_EQ(image[11], 22);
    const Bytes expected = {0, 0x41, 0x41, 0x41, 0x42, 1, 0, 0, 0, 3, 0x43, 2, 0, 0, 0, 2, 0x42, 0x44, 3, 0, 0, 0};
    EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 35), expected);
    // 13 header bytes plus 22 packed bytes end at offset 35, and the byte there must be zero
    // rather than left over.
    EXPECT_EQ(image[35], 0);
}

// Only zeros at the end of the field part are dropped. The last four bytes of a non-unique key are
// the record id and are stored whole, even though they begin with zeros here.
TEST(IndexPageTest, TrailByteKeepsTheRecordIdOfANonUniqueKey) {
    LoosePage p(10, kcTrailByte, false);
    // Field bytes 1 'A' 0 0 0 0, record id 00 00 01 02.
    p.Add(Key({1, 'A', 0, 0, 0, 0, 0, 0, 1, 2}), 77);
    EXPECT_EQ(p.page.EntryTrail(1), 4);
    // Ten key bytes less the four dropped zeros, plus one byte for the trail length and four for
    // the link, give 11.
    EXPECT_EQ(p.page.PackedSize, 10 - 4 + 5);
    Bytes image(kIndexPageSize);
    p.page.SaveToBuffer(image.data());
    EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 24), Key({4, 1, 'A', 0, 0, 1, 2, 77, 0, 0, 0}));
}

// Settings that come from a damaged descriptor never pack or unpack past the page image.
TEST(IndexPageTest, UnsoundIndexSettingsAreCorrupt) {
    struct Case {
        const char* what;
        uint16_t length;
        uint8_t compression;
        bool unique;
        int entries;
    };
    // Each row breaks one setting. The first fills the page with 340 entries of 12 bytes, so there
    // is no spare room that could hide a write past the end.
    const Case cases[] = {
        {"unknown compression", 8, 7, true, 4083 / 12},  // a full page
        {"non-unique key shorter than its record id", 3, kcTrailByte, false, 3},
        {"non-unique key of only a record id", 4, kcFull, false, 3},
        {"key longer than any index has", kMaxKeyLength + 1, kcNone, true, 3},
    };
    for (const Case& c : cases) {
        LoosePage p(c.length, c.compression, c.unique, pkLeaf);
        for (int i = 0; i < c.entries; ++i) {
            Bytes k(c.length, 0);
            k[0] = static_cast<uint8_t>(i + 1);
            p.Add(k, i + 1);
        }
        // The extra 64 bytes hold a marker value, so a write past the page image changes the byte
        // checked below instead of unrelated memory.
        Bytes image(kIndexPageSize + 64, 0xEE);
        EXPECT_EQ(CodeOf([&] { p.page.SaveToBuffer(image.data()); }), KAVORI_INDEXCORRUPT) << c.what;
        EXPECT_EQ(image[kIndexPageSize], 0xEE) << c.what;

        // An image written under sound settings, read under the damaged ones.
        LoosePage sound(8, kcNone, true, pkLeaf);
        sound.Add(BigEndianKey(8, 1), 1);
        Bytes good(kIndexPageSize);
        sound.page.SaveToBuffer(good.data());
        // Loading must refuse the settings on its own account, since the image itself is well
        // formed and its single entry would read correctly with the settings it was written under.
        EXPECT_EQ(CodeOf([&] { p.page.LoadFromBuffer(good.data(), false); }), KAVORI_INDEXCORRUPT) << c.what;
    }
}

// A copy holds the same page, parameter pages included, whatever buffer the original has.
TEST(IndexPageTest, AssignCopiesEntriesAndParameterBytes) {
    LoosePage leaf(9, kcFull, true, pkLeaf);
    leaf.Add(Key({1, 2, 3, 0, 0, 0, 0, 0, 0}), 4);
    leaf.Add(Key({1, 2, 4, 5, 0, 0, 0, 0, 0}), 6);
    leaf.page.NextPage = 12;
    TPage copy(nullptr);
    copy.Assign(leaf.page);
    ASSERT_EQ(copy.Count, 2);
    EXPECT_EQ(Bytes(copy.GetEntry(2), copy.GetEntry(2) + 9), Key({1, 2, 4, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(copy.GetEntryLink(2), 6);
    EXPECT_EQ(copy.PackedSize, leaf.page.PackedSize);
    EXPECT_EQ(copy.NextPage, 12);

    // A page made a parameter page before it was given a buffer copies as zeros.
    LoosePage params(9, kcFull, true, pkLeaf);
    // No buffer has been asked for at this point, so Assign has to supply the zeros itself; the
    // checks look at the first and the last data byte.
    params.page.SetPageKind(pkParameter);
    TPage paramCopy(nullptr);
    paramCopy.Assign(params.page);
    EXPECT_EQ(paramCopy.Kind, pkParameter);
    EXPECT_EQ(paramCopy.GetData()[0], 0);
    EXPECT_EQ(paramCopy.GetData()[kPageDataSize - 1], 0);
}

// A copy of a page whose entries are still in the image it was read from reads the same entries,
// links and counts, leaves the original in its image, and is changed without changing it; a copy
// made over an earlier, larger copy keeps nothing of it.
TEST(IndexPageTest, AssignOfAPageReadFromAnImageLeavesItPacked) {
    // The kind and the count setting change the entry size, and with it the distance between
    // entries in the image: 6+4 bytes without counts and 6+4+4 with them.
    struct Case {
        const char* what;
        uint8_t kind;
        bool noCount;
    };
    const Case cases[] = {
        {"leaf", pkLeaf, false},
        {"branch with counts", pkBranch, false},
        {"branch without counts", pkBranch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoosePage written(6, kcNone, true, c.kind);
        written.page.NoCount = c.noCount;
        // Keys run 5, 15, 25 up to 395, links from 100 to 139, and the counts all differ, so an
        // entry read at a wrong distance shows up as a mismatch. The lowest key leaves room for
        // the key 1 inserted further down.
        for (uint32_t i = 0; i < 40; ++i) written.Add(BigEndianKey(6, 10 * i + 5), 100 + static_cast<int32_t>(i), 3 * i + 1);
        written.page.NextPage = 7;
        Bytes image(kIndexPageSize);
        written.page.SaveToBuffer(image.data());

        LoosePage read(6, kcNone, true, c.kind);
        read.page.NoCount = c.noCount;
        read.page.PageNo = 3;
        read.page.LoadFromBuffer(image.data(), false);
        // A stride other than 0 means the entries are still read from the image. Without this
        // check the test could pass on a page that had already been unpacked.
        ASSERT_NE(read.page.ImageStride, 0);

        // The copy first holds a larger page in working form, then the page read.
        LoosePage bigger(6, kcNone, true, c.kind);
        // Ninety entries against forty: if the second Assign kept parts of the first, old entries
        // or the old working form would show in the checks below.
        for (uint32_t i = 0; i < 90; ++i) bigger.Add(BigEndianKey(6, i), 1, 1);
        TPage copy(nullptr);
        copy.Assign(bigger.page);
        copy.Assign(read.page);
        // Copying must not unpack the source as a side effect.
        EXPECT_NE(read.page.ImageStride, 0);
        ASSERT_EQ(copy.Count, 40);
        EXPECT_EQ(copy.PageNo, 3);
        EXPECT_EQ(copy.NextPage, 7);
        for (int32_t n = 1; n <= 40; ++n) {
            EXPECT_EQ(Bytes(copy.ReadEntry(n), copy.ReadEntry(n) + 6), BigEndianKey(6, 10 * (n - 1) + 5)) << n;
            EXPECT_EQ(copy.GetEntryLink(n), 99 + n) << n;
            // The expected count comes from the original page, because what a page answers here
            // depends on its kind and on whether it keeps counts.
            EXPECT_EQ(copy.GetEntryCount(n), read.page.GetEntryCount(n)) << n;
            EXPECT_EQ(copy.CountBefore(n), read.page.CountBefore(n)) << n;
        }
        // The working form of the copy, and a change to it that the original does not see.
        EXPECT_EQ(Bytes(copy.GetEntry(40), copy.GetEntry(40) + 6), BigEndianKey(6, 395));
        int32_t at = 0;
        // Position 0 inserts before the first entry. Key 1 is below 5, so the copy stays in order
        // while the original must still begin with key 5 and link 100.
        copy.InsertEntry(BigEndianKey(6, 1).data(), at);
        EXPECT_EQ(copy.Count, 41);
        EXPECT_EQ(read.page.Count, 40);
        EXPECT_EQ(Bytes(read.page.ReadEntry(1), read.page.ReadEntry(1) + 6), BigEndianKey(6, 5));
        EXPECT_EQ(read.page.GetEntryLink(1), 100);
    }
}

// A parameter page is raw bytes: whatever entry count its header holds, it has no entries to read.
TEST(IndexPageTest, ParameterImageHoldsNoEntries) {
    Bytes image(kIndexPageSize, 0);
    image[0] = pkParameter;
    // The count word at offset 1 claims 4000 entries, so code that trusted the header would read
    // far beyond what the data area can hold.
    StoreLE<uint16_t>(image.data() + 1, 4000);
    for (int i = kPageHeaderSize; i < kIndexPageSize; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    const Bytes raw(image.begin() + kPageHeaderSize, image.end());
    // The page starts out as a root branch, which shows that the kind is taken from the image and
    // replaces the one set before.
    LoosePage p(8, kcNone, true, pkRootBranch);
    p.page.LoadFromBuffer(image.data(), false);
    EXPECT_EQ(p.page.Kind, pkParameter);
    EXPECT_EQ(p.page.Count, 0);
    EXPECT_EQ(Bytes(p.page.GetData(), p.page.GetData() + kPageDataSize), raw);
    EXPECT_EQ(p.page.GetEntryLink(4000), 0);
    EXPECT_EQ(p.page.GetEntryCount(4000), 0);
    EXPECT_EQ(p.page.CountBefore(4000), 0);
    EXPECT_EQ(p.page.GetTotalCount(), 0);
    int64_t count = 0;
    int32_t position = 0;
    // The simple readers answer 0 for an entry that is not there, but asking for the last position
    // of a page without entries is an error.
    EXPECT_EQ(CodeOf([&] { p.page.LastPosition(count, position); }), KAVORI_INDEXCORRUPT);
}

// A page taken from a free chain is only taken when its image is a freed page's: a tree page's
// kind, no entries, no prior page, no packed size and nothing after the header.
TEST(IndexPageTest, PageTakenFromAFreeChainMustLookFreed) {
    // Each row overwrites a single byte of an otherwise acceptable freed leaf, so a refusal can be
    // traced to that one field. Code 0 means that no engine error was raised.
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        int code;
    };
    const Case cases[] = {
        {"freed leaf", 0, pkLeaf, 0},
        {"freed root branch", 0, pkRootBranch, 0},
        {"parameter page", 0, pkParameter, KAVORI_INDEXCORRUPT},
        {"an entry", 1, 1, KAVORI_INDEXCORRUPT},
        {"a prior page", 3, 2, KAVORI_INDEXCORRUPT},
        {"a packed size", 11, 9, KAVORI_INDEXCORRUPT},
        {"a byte after the header", kIndexPageSize - 1, 1, KAVORI_INDEXCORRUPT},
    };
    for (const Case& c : cases) {
        Bytes image(kIndexPageSize, 0);
        image[0] = pkLeaf;
        // The next-page field at offset 7 must be allowed to differ from zero, because it links
        // the free chain.
        StoreLE<int32_t>(image.data() + 7, 6);  // the next free page
        image[c.offset] = c.value;
        LoosePage p(8, kcNone, true, pkLeaf);
        // The second argument says that the page is expected to be a free one; this is what turns
        // on the checks for a freed page's image.
        EXPECT_EQ(CodeOf([&] { p.page.LoadFromBuffer(image.data(), true); }), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_TRUE(p.page.Free) << c.what;
            EXPECT_EQ(p.page.NextPage, 6) << c.what;
        }
    }
}

// Clearing a page leaves its whole buffer zero, whatever the page held before: entries in working
// form, entries decoded from a damaged image, raw parameter bytes, copies and stale buffers behind
// an image.
TEST(IndexPageTest, ClearLeavesTheWholeBufferZero) {
    // Keys go 3, 10, 17 and so on, ascending as Add needs them, and are 9 bytes long to match the
    // pages made in this test.
    const auto filled = [](LoosePage& p, uint32_t keys) {
        for (uint32_t i = 0; i < keys; ++i) p.Add(BigEndianKey(9, 7 * i + 3), static_cast<int32_t>(100 + i));
    };
    const auto imageOf = [&](uint8_t compression, uint32_t keys) {
        LoosePage written(9, compression, true, pkLeaf);
        filled(written, keys);
        Bytes image(kIndexPageSize);
        written.page.SaveToBuffer(image.data());
        return image;
    };
    struct Case {
        const char* what;
        uint8_t compression;
        std::function<void(LoosePage&)> make;
    };
    // Each row leaves the buffer with bytes that the current entry count does not account for, so
    // clearing only as much as the count covers would fail.
    const Case cases[] = {
        {"entries, one removed", kcNone,
         [&](LoosePage& p) {
             filled(p, 30);
             int32_t at = 10;
             p.page.RemoveEntry(at);
         }},
        {"a compressed image damaged after its first entries", kcFull,
         [&](LoosePage& p) {
             Bytes image = imageOf(kcFull, 30);
             // Taking 3 from the packed size makes the last entry end inside its own link. The
             // entries before it are whole, so the load fails only after some have been decoded.
             StoreLE<uint16_t>(image.data() + 11, static_cast<uint16_t>(LoadLE<uint16_t>(image.data() + 11) - 3));
             EXPECT_EQ(CodeOf([&] { p.page.LoadFromBuffer(image.data(), false); }), KAVORI_INDEXCORRUPT);
         }},
        {"parameter bytes of a page then freed", kcNone,
         [&](LoosePage& p) {
             Bytes image(kIndexPageSize, 0xA5);
             std::fill(image.begin(), image.begin() + kPageHeaderSize, 0);
             image[0] = pkParameter;
             p.page.LoadFromBuffer(image.data(), false);
             p.page.SetPageKind(pkLeaf);
             // With the count at 0 nothing in the header tells that the data area is still full of
             // A5 bytes.
             p.page.SetKeyCount(0);
         }},
        {"a copy of a larger page, then of a smaller one", kcNone,
         [&](LoosePage& p) {
             LoosePage larger(9, kcNone, true, pkLeaf);
             filled(larger, 60);
             LoosePage smaller(9, kcNone, true, pkLeaf);
             filled(smaller, 2);
             p.page.Assign(larger.page);
             p.page.Assign(smaller.page);
         }},
        {"entries left in an image over a larger buffer", kcNone,
         [&](LoosePage& p) {
             filled(p, 60);
             Bytes image = imageOf(kcNone, 3);
             // The page now reads its 3 entries from the image while the buffer behind it still
             // has the 60 added before, and Clear has to reach those too.
             p.page.LoadFromBuffer(image.data(), false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoosePage p(9, c.compression, true, pkLeaf);
        c.make(p);
        p.page.Clear();
        EXPECT_EQ(p.page.Count, 0);
        // The count alone would also be 0 with stale bytes left, so the whole buffer is checked.
        EXPECT_TRUE(p.page.BufferZeroed());
    }
}

// Every mode packs and unpacks to the same working entries.
TEST(IndexPageTest, PackedImagesRoundTrip) {
    // The fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (uint8_t mode : {kcNone, kcDupByte, kcTrailByte, kcFull}) {
        for (bool unique : {true, false}) {
            // The length of 5 leaves a non-unique key a single field byte before its record id. At
            // 300, twelve uncompressed entries take 12 * 304 = 3648 bytes, which still fits in
            // 4083.
            for (uint16_t length : {uint16_t{5}, uint16_t{9}, uint16_t{40}, uint16_t{300}}) {
                LoosePage p(length, mode, unique);
                // The set drops duplicates and sorts by bytes, which is the order a page needs.
                std::set<Bytes> keys;
                while (keys.size() < 12) {
                    Bytes k(length, 0);
                    const int used = static_cast<int>(random() % (length + 1));
                    // Bytes of only 0 to 2 make shared prefixes likely, and stopping at a random
                    // length leaves runs of trailing zeros, so both kinds of compression have
                    // something to remove.
                    for (int i = 0; i < used; ++i) k[i] = static_cast<uint8_t>(random() % 3);
                    if (!unique) {
                        // Overwrites the last four bytes so that the record id has zeros of its
                        // own, which must not be mistaken for the field's trailing zeros.
                        for (int i = 0; i < 4; ++i) k[length - 4 + i] = static_cast<uint8_t>(random() % 2);
                    }
                    keys.insert(k);
                }
                int32_t link = 100;
                for (const Bytes& k : keys) p.Add(k, link++);
                Bytes image(kIndexPageSize);
                p.page.SaveToBuffer(image.data());
                TPage loaded(nullptr);
                // The settings must be in place before loading, because they tell how to decode
                // the image; kind and count come from its header.
                loaded.KeyLength = length;
                loaded.Compression = mode;
                loaded.Unique = unique;
                loaded.PageNo = 1;
                loaded.LoadFromBuffer(image.data(), false);
                ASSERT_EQ(loaded.Count, 12);
                link = 100;
                int32_t n = 1;
                for (const Bytes& k : keys) {
                    EXPECT_EQ(Bytes(loaded.GetEntry(n), loaded.GetEntry(n) + length), k)
                        << "mode " << int(mode) << " unique " << unique << " length " << length << " entry " << n;
                    EXPECT_EQ(loaded.GetEntryLink(n), link++);
                    ++n;
                }
            }
        }
    }
}

TEST(IndexPageTest, BranchPageKeepsItsCounts) {
    LoosePage p(8, kcNone, true, pkBranch);
    p.Add(BigEndianKey(8, 1), 5, 10);
    p.Add(BigEndianKey(8, 9), 6, 32);
    p.Add(BigEndianKey(8, 20), 7, 3);
    EXPECT_EQ(p.page.GetTotalCount(), 45);
    // Counts the keys below the entries in front of the third one, 10 + 32, without the third
    // itself.
    EXPECT_EQ(p.page.CountBefore(3), 42);
    Bytes image(kIndexPageSize);
    p.page.SaveToBuffer(image.data());
    EXPECT_EQ(image[1], 3);
    // Entries are 16 bytes long here, so the first count is at offset 25 and the second at 41.
    EXPECT_EQ(image[13 + 8 + 4], 10);  // key, link, count
    EXPECT_EQ(image[13 + 16 + 8 + 4], 32);
}

// The leaf and the branch hold the same keys 10, 20, 30 and 40. Each leaf link equals its key,
// which lets the bitmap tests name records by key value, and each branch entry stands for 5 keys
// below it.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t v : {10u, 20u, 30u, 40u}) leaf.Add(BigEndianKey(8, v), static_cast<int32_t>(v));
        for (uint32_t v : {10u, 20u, 30u, 40u}) branch.Add(BigEndianKey(8, v), static_cast<int32_t>(v), 5);
    }
    Bytes K(uint32_t v) { return BigEndianKey(8, v); }
    LoosePage leaf{8, kcNone, true, pkLeaf};
    LoosePage branch{8, kcNone, true, pkBranch};
    ByteCursor cursor;
};

// A missing key gives the last entry below it, so 25 lands on position 2. Below the first entry
// FindKey and SearchKey stay at 1, while SearchKeyOrBefore gives 0 to say that no entry qualifies.
TEST_F(SearchTest, FindKeyAndSearchKey) {
    struct Case {
        uint32_t key;
        bool leafFound;
        int32_t position;
        int32_t orBefore;
    };
    const Case cases[] = {{5, false, 1, 0}, {10, true, 1, 1}, {25, false, 2, 2}, {40, true, 4, 4}, {99, false, 4, 4}};
    for (const Case& c : cases) {
        int32_t pos = -1;
        EXPECT_EQ(leaf.page.FindKey(cursor, K(c.key).data(), pos), c.leafFound) << c.key;
        EXPECT_EQ(pos, c.position) << c.key;
        EXPECT_FALSE(branch.page.FindKey(cursor, K(c.key).data(), pos));  // never true on a branch page
        EXPECT_EQ(pos, c.position);
        leaf.page.SearchKey(cursor, K(c.key).data(), pos);
        EXPECT_EQ(pos, c.position);
        leaf.page.SearchKeyOrBefore(cursor, K(c.key).data(), pos);
        EXPECT_EQ(pos, c.orBefore) << c.key;
    }
}

// The searches add to the count they are given, so callers can sum it over the levels of a
// descent. Positions stay within the page: 45 is past the last key and still gives 4.
TEST_F(SearchTest, CountingSearches) {
    struct Case {
        uint32_t key;
        int32_t after;       // SeekAtOrAfter on the leaf
        int32_t before;      // SeekAtOrBefore
        int64_t branchCount;  // keys before the branch position of SeekAtOrAfter
    };
    const Case cases[] = {{5, 1, 1, 0}, {20, 2, 2, 5}, {25, 3, 2, 5}, {45, 4, 4, 15}};
    for (const Case& c : cases) {
        int64_t count = 100;
        int32_t pos = 0;
        leaf.page.SeekAtOrAfter(cursor, count, K(c.key).data(), pos);
        EXPECT_EQ(pos, c.after) << c.key;
        // On a leaf each entry counts as one key, so the count grows by the number of entries in
        // front of the position; starting at 100 shows that it is added and not assigned.
        EXPECT_EQ(count, 100 + c.after - 1);
        count = 0;
        leaf.page.SeekAtOrBefore(cursor, count, K(c.key).data(), pos);
        EXPECT_EQ(pos, c.before) << c.key;
        count = 0;
        // A branch steps back where a leaf steps forward: for 25 it picks entry 2, whose child
        // covers the keys from 20 up to 30, and so counts the 5 keys below entry 1.
        branch.page.SeekAtOrAfterForRange(cursor, count, K(c.key).data(), pos);
        EXPECT_EQ(count, c.branchCount) << c.key;
    }
    int64_t count = 0;
    int32_t pos = 0;
    // The flag chooses the side for a missing key: true gives the entry after it, 30 at position
    // 3, and false the entry before it, 20 at position 2.
    EXPECT_FALSE(leaf.page.FindKeyCounting(cursor, K(25).data(), true, pos, count));
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(count, 2);
    count = 0;
    EXPECT_FALSE(leaf.page.FindKeyCounting(cursor, K(25).data(), false, pos, count));
    EXPECT_EQ(pos, 2);
    count = 0;
    EXPECT_TRUE(leaf.page.FindKeyCounting(cursor, K(30).data(), false, pos, count));
    EXPECT_EQ(count, 2);
    count = 0;
    leaf.page.LastPosition(count, pos);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(count, 3);
    branch.page.LastPosition(count = 0, pos);
    // Three entries of 5 keys lie before the last one.
    EXPECT_EQ(count, 15);
}

TEST_F(SearchTest, ScanToKeyCounting) {
    int64_t count = 0;
    int32_t pos = 0;
    EXPECT_TRUE(leaf.page.ScanToKeyCounting(cursor, K(30).data(), false, pos, count, nullptr));
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(count, 2);
    count = 0;
    EXPECT_FALSE(branch.page.ScanToKeyCounting(cursor, K(25).data(), false, pos, count, nullptr));
    EXPECT_EQ(pos, 2);  // stepped back to the entry below the key
    EXPECT_EQ(count, 5);
    count = 0;
    EXPECT_FALSE(leaf.page.ScanToKeyCounting(cursor, K(25).data(), true, pos, count, nullptr));
    EXPECT_EQ(pos, 3);
    count = 0;
    const Bytes bound = K(15);
    // The bound ends the scan early. The entry 20 is above 15, so the scan stays on 10 at position
    // 1 and reports not found, although 30 is on the page.
    EXPECT_FALSE(leaf.page.ScanToKeyCounting(cursor, K(30).data(), false, pos, count, bound.data()));
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(count, 0);
}

// A search has no valid position to return on a page without entries, so it raises an error
// instead of giving position 0 or 1.
TEST_F(SearchTest, EmptyPageSearchIsCorrupt) {
    LoosePage empty(8, kcNone, true);
    int32_t pos = 0;
    int64_t count = 0;
    EXPECT_EQ(CodeOf([&] { empty.page.FindKey(cursor, K(1).data(), pos); }), KAVORI_INDEXCORRUPT);
    EXPECT_EQ(CodeOf([&] { empty.page.SearchKeyOrBefore(cursor, K(1).data(), pos); }), KAVORI_INDEXCORRUPT);
    EXPECT_EQ(CodeOf([&] { empty.page.FindKeyCounting(cursor, K(1).data(), false, pos, count); }),
              KAVORI_INDEXCORRUPT);
    EXPECT_EQ(CodeOf([&] { empty.page.CountSequentialLinks(5, true, 1); }), KAVORI_INDEXCORRUPT);
}

// Keeps record numbers in an ordered set so that a test can compare the whole result at once.
struct SetBits : TRecordBits {
    bool IsSet(int32_t recordNo) const override { return Bits.count(recordNo) > 0; }
    void Set(int32_t recordNo) override { Bits.insert(recordNo); }
    std::set<int32_t> Bits;
};

TEST_F(SearchTest, WalkersOverRecordNumbers) {
    LoosePage run(8, kcNone, true, pkLeaf);
    int32_t links[] = {4, 5, 6, 9, 10};
    for (int i = 0; i < 5; ++i) run.Add(BigEndianKey(8, i + 1), links[i]);
    // Counts entries whose links follow each other without a gap: 4, 5, 6 and then a jump to 9.
    // The first argument caps the run, and the flag gives the direction, so from entry 5 backwards
    // 10 and 9 count and 6 ends it.
    EXPECT_EQ(run.page.CountSequentialLinks(10, true, 1), 3);
    EXPECT_EQ(run.page.CountSequentialLinks(2, true, 1), 2);
    EXPECT_EQ(run.page.CountSequentialLinks(10, false, 5), 2);

    SetBits bits;
    bits.Bits = {30};
    int64_t count = 1;
    int32_t pos = 1;
    // Position and count move together, one per entry on a leaf, from 1 to 3 where record 30 is
    // set.
    EXPECT_TRUE(leaf.page.NextInBitmap(count, pos, bits));
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(count, 3);
    pos = 4;
    count = 4;
    EXPECT_TRUE(leaf.page.PriorInBitmap(count, pos, bits));
    EXPECT_EQ(count, 3);
    pos = 1;
    const Bytes upTo = K(25);
    // Record 30 is set but its key lies above the bound 25, so the walk ends without a hit; the
    // downward walk from 40 with bound 35 misses it in the same way.
    EXPECT_FALSE(leaf.page.NextInBitmapUpTo(cursor, count, bits, upTo.data(), pos));
    pos = 4;
    EXPECT_FALSE(leaf.page.PriorInBitmapDownTo(cursor, count, bits, K(35).data(), pos));
    bits.Bits.clear();
    EXPECT_FALSE(leaf.page.NextInBitmap(count, pos = 1, bits));

    SetBits range;
    pos = 2;
    // The start entry and the entry equal to the bound are both included. The result is false when
    // the bound is met on the page, as with 30, and true when the page ends first, as with 99
    // against the last key 40.
    EXPECT_FALSE(leaf.page.AddRangeToBitmap(cursor, K(30).data(), pos, range));
    EXPECT_EQ(range.Bits, (std::set<int32_t>{20, 30}));
    pos = 1;
    EXPECT_TRUE(leaf.page.AddRangeToBitmap(cursor, K(99).data(), pos, range));
    EXPECT_EQ(range.Bits.size(), 4u);
}

// ---- Tree operations through an index file ---------------------------------------------------------

class TreeTest : public ::testing::Test {
protected:
    // Makes a new index file with one byte field. The key has one byte in front of the field and,
    // when it is not unique, four bytes of record id behind it, so the field gets what is left: 7
    // bytes for a unique key of 8. The non-unique index is added after the primary one, hence slot
    // 1.
    void Open(uint16_t keyLength, uint8_t compression, bool unique) {
        table.Private = folder.Path;
        table.Shape = {MakeField(1, "K", ftBytes, 0, static_cast<uint8_t>(keyLength - 1 - (unique ? 0 : 4)))};
        file = std::make_unique<TIndexFile>(table);
        file->FileName = folder.File("tree.IDX");
        file->CreateFile();
        file->SetPrimaryIndexDesc(MakeDesc("", keyLength, true, compression, {1}).data());
        if (!unique) {
            file->AddIndexDesc(MakeDesc("dups", keyLength, false, compression, {1}).data());
            cursor.Slot = 1;
        }
    }
    // The page is already released when it is returned, so read it at once and call this again
    // after a change to the tree. It needs a tree that has a root.
    TPage* Root() {
        TPage* page = nullptr;
        file->GetPage(cursor, file->GetRootPageNo(cursor.Slot), false, page);
        file->ReleasePage(page);
        return page;
    }
    TreeWalk Walk() {
        TreeWalk walk;
        WalkTree(*file, cursor, walk);
        return walk;
    }

    ScratchDir folder;
    FakeTable table;
    std::unique_ptr<TIndexFile> file;
    ByteCursor cursor;
};

// A leaf holds 4083 / 12 = 340 entries, so key 341 forces the split. The left half gets the odd
// entry, and the separator of the right half is its first key, 172.
TEST_F(TreeTest, LeafOf8ByteKeysSplits171And170) {
    Open(8, kcNone, true);
    for (uint32_t i = 1; i <= 340; ++i) file->AddKey(cursor, BigEndianKey(8, i).data(), static_cast<int32_t>(i));
    EXPECT_EQ(Root()->Kind, pkRootLeaf);
    EXPECT_EQ(Root()->Count, 340);
    file->AddKey(cursor, BigEndianKey(8, 341).data(), 341);
    TPage* root = Root();
    ASSERT_EQ(root->Kind, pkRootBranch);
    ASSERT_EQ(root->Count, 2);
    EXPECT_EQ(root->GetEntryCount(1), 171);
    EXPECT_EQ(root->GetEntryCount(2), 170);
    EXPECT_EQ(root->GetTotalCount(), 341);
    EXPECT_EQ(Bytes(root->GetEntry(2), root->GetEntry(2) + 8), BigEndianKey(8, 172));
    const TreeWalk walk = Walk();
    EXPECT_EQ(walk.Entries.size(), 341u);
    EXPECT_EQ(walk.Depth, 2);
}

TEST_F(TreeTest, DeletingTheOnlyKeyFreesTheRoot) {
    for (uint8_t mode : {kcNone, kcFull}) {
        Open(8, mode, true);
        file->AddKey(cursor, BigEndianKey(8, 5).data(), 5);
        const int32_t root = file->GetRootPageNo(0);
        ASSERT_EQ(file->DeleteKey(cursor, BigEndianKey(8, 5).data()), TDescent::Done);
        EXPECT_EQ(file->GetRootPageNo(0), 0);
        // The freed page becomes the head of the free chain kept in the index descriptor, from
        // where the next AddKey takes it, so the file stays at one page.
        EXPECT_EQ(IndexDescInt(file->Descriptor(0), kIdxDescFirstFreeOfs), root);
        // The freed page comes back for the next key.
        file->AddKey(cursor, BigEndianKey(8, 6).data(), 6);
        EXPECT_EQ(file->GetRootPageNo(0), root);
        EXPECT_EQ(file->GetPageCount(), 1);
        file->Close();
    }
}

TEST_F(TreeTest, BranchUnderHalfFullBorrowsFromAFullSibling) {
    // 200-byte keys: 19 per branch page, 20 per leaf.
    Open(200, kcNone, true);
    std::vector<uint32_t> keys;
    for (uint32_t i = 1; i <= 2000; ++i) {
        Bytes k(200, 0);
        k[0] = static_cast<uint8_t>(i >> 8);
        k[1] = static_cast<uint8_t>(i);
        file->AddKey(cursor, k.data(), static_cast<int32_t>(i));
    }
    TreeWalk walk = Walk();
    ASSERT_EQ(walk.Entries.size(), 2000u);
    ASSERT_GE(walk.Depth, 3);
    // Remove keys from the left edge: pages there fall under half and take entries from their
    // neighbours or merge with them; the counts must stay exact throughout.
    for (uint32_t i = 1; i <= 1500; i += 1) {
        Bytes k(200, 0);
        k[0] = static_cast<uint8_t>(i >> 8);
        k[1] = static_cast<uint8_t>(i);
        ASSERT_EQ(file->DeleteKey(cursor, k.data()), TDescent::Done);
        // The walk compares every branch count and separator with the leaves below, so checking
        // after each 50 deletes narrows down where an error began without walking the tree 1500
        // times.
        if (i % 50 == 0) {
            walk = Walk();
            ASSERT_EQ(walk.Entries.size(), 2000u - i);
        }
    }
    walk = Walk();
    EXPECT_EQ(walk.Entries.size() + 0, 500u);
    // Each page of the file must be either in the tree or on the free chain; a merge that lost a
    // page would leave the sum short.
    EXPECT_EQ(walk.TreePages.size() + walk.FreePages.size(), static_cast<size_t>(file->GetPageCount()));
}

TEST_F(TreeTest, LeafUnderHalfFullBorrowsFromAFullSibling) {
    Open(8, kcNone, true);
    // Even keys from 2 to 682 split into 171 on the left, up to 342, and 170 on the right. The
    // right leaf then takes 1000 to 1169 and is full.
    for (uint32_t i = 1; i <= 341; ++i) file->AddKey(cursor, BigEndianKey(8, i * 2).data(), static_cast<int32_t>(i));
    // Fill the right leaf up to 340 entries.
    for (uint32_t i = 0; i < 170; ++i) file->AddKey(cursor, BigEndianKey(8, 1000 + i).data(), 0);
    ASSERT_EQ(Root()->GetEntryCount(2), 340);
    ASSERT_EQ(file->DeleteKey(cursor, BigEndianKey(8, 2).data()), TDescent::Done);
    EXPECT_EQ(Root()->GetEntryCount(1), 170);  // half of 340: not under it yet
    // This leaves 169 entries, one under half. Together with the full sibling that is 509, too
    // many for one page, so they are shared out as 254 and 255.
    ASSERT_EQ(file->DeleteKey(cursor, BigEndianKey(8, 4).data()), TDescent::Done);
    TPage* root = Root();
    ASSERT_EQ(root->Count, 2);  // shared, not merged
    EXPECT_EQ(root->GetEntryCount(1), 254);
    EXPECT_EQ(root->GetEntryCount(2), 255);
    const TreeWalk walk = Walk();
    EXPECT_EQ(walk.Entries.size(), 509u);
    // Below the sibling's room the two leaves merge and the root collapses into a root leaf.
    for (uint32_t i = 3; i <= 200; ++i) file->DeleteKey(cursor, BigEndianKey(8, i * 2).data());
    EXPECT_EQ(Root()->Kind, pkRootLeaf);
    EXPECT_EQ(Walk().Entries.size(), 311u);
}

TEST_F(TreeTest, RootSplitNeedsThePathAtLevelOne) {
    Open(8, kcNone, true);
    for (uint32_t i = 1; i <= 340; ++i) file->AddKey(cursor, BigEndianKey(8, i).data(), static_cast<int32_t>(i));
    TPage* root = nullptr;
    file->GetPage(cursor, file->GetRootPageNo(0), false, root);
    cursor.Path().Clear();
    // The root belongs at level 1. Claiming level 2 means that a split would need a level above
    // the root, so the insert into this full page must be refused.
    cursor.Path().Level = 2;
    cursor.Path().Position[2] = 340;
    EXPECT_EQ(CodeOf([&] { root->InsertKey(cursor, BigEndianKey(8, 999).data(), 999, 0); }), KAVORI_TABLEFULL);
    file->ReleasePage(root);
    // The refused key is not left behind in a page too full to be written.
    EXPECT_EQ(Root()->Count, 340);
    // Writing the pages packs them, which would fail if the refused entry 341 had stayed in the
    // root.
    EXPECT_EQ(CodeOf([&] { file->WritePages(false); }), 0);
    EXPECT_EQ(Walk().Entries.size(), 340u);
}

// A page below the root reached by a path that has lost its parent is a damaged walk: nothing is
// changed, and the index keeps its root.
TEST_F(TreeTest, PageBelowTheRootWithoutAParentIsCorrupt) {
    for (uint8_t mode : {kcNone, kcFull}) {
        Open(8, mode, true);
        uint32_t i = 1;
        // The number of keys that fills a leaf depends on the compression, so keys are added until
        // the root splits. Afterwards i is one past the last key added.
        while (file->GetRootPageNo(0) == 0 || Root()->Kind != pkRootBranch) {
            file->AddKey(cursor, BigEndianKey(8, i).data(), static_cast<int32_t>(i));
            ++i;
        }
        const int32_t root = file->GetRootPageNo(0);
        TPage* leaf = nullptr;
        file->GetPage(cursor, Root()->GetEntryLink(2), false, leaf);
        ASSERT_EQ(leaf->Kind, pkLeaf);
        const int32_t count = leaf->Count;
        // Level 1 says that the page is the root, which its kind contradicts. Level 2 is a level
        // where a parent is needed, but the cleared path has none.
        for (int level : {1, 2}) {
            cursor.Path().Clear();
            cursor.Path().Level = level;  // level 2 without its parent page
            cursor.Path().Position[level] = 1;
            EXPECT_EQ(CodeOf([&] { leaf->DeleteKey(cursor); }), KAVORI_INDEXCORRUPT) << int(mode);
            EXPECT_EQ(CodeOf([&] { leaf->InsertKey(cursor, BigEndianKey(8, 0).data(), 7, 0); }), KAVORI_INDEXCORRUPT)
                << int(mode);
        }
        // Both calls must fail before they touch an entry, so that the page, the root and the walk
        // are as they were.
        EXPECT_EQ(leaf->Count, count);
        file->ReleasePage(leaf);
        EXPECT_EQ(file->GetRootPageNo(0), root);
        EXPECT_EQ(Walk().Entries.size(), i - 1);
        file->Close();
    }
}

TEST_F(TreeTest, CompressedLeavesSplitByPackedSize) {
    // Keys that share long prefixes pack far below their 100 bytes.
    Open(100, kcFull, true);
    for (uint32_t i = 1; i <= 1500; ++i) {
        Bytes k(100, 0);
        std::memset(k.data(), 'x', 60);
        // Neighbouring keys mostly differ in this byte pair alone: 60 equal bytes come before it
        // and 38 zeros after it, and full compression drops both.
        k[60] = static_cast<uint8_t>(i >> 8);
        k[61] = static_cast<uint8_t>(i);
        file->AddKey(cursor, k.data(), static_cast<int32_t>(i));
    }
    const TreeWalk walk = Walk();
    ASSERT_EQ(walk.Entries.size(), 1500u);
    // Uncompressed, 100-byte keys need at least 1500 / 39 leaves.
    EXPECT_LT(walk.TreePages.size(), 1500u / 39);
}

}  // namespace
}  // namespace kavori
