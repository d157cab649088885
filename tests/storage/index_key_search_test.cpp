// The page searches that compare keys as bytes themselves, against the cursor's own comparison,
// and copies of a page that share the image it was read from.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "engine/storage/index_page.h"
#include "index_test_support.h"

namespace kavori {
namespace {

using namespace indextest;

// Compares by CompareBytes, and tells the page searches that its order is plain bytes (or not).
class OrderedCursor : public ByteCursor {
public:
    OrderedCursor(TKeyOrder order, bool descending) : Order(order), Descending(descending) {}
    int CompareKeys(const uint8_t* entryKey, const uint8_t* key, uint16_t keyLength) override {
        return CompareBytes(entryKey, key, keyLength, Descending);
    }
    TKeyOrder KeyOrder() const override { return Order; }

private:
    TKeyOrder Order;
    bool Descending;
};

// Bytes from the whole range, mostly from a few values around the sign bit and the ends, so that
// keys share long beginnings and differ at every position, in and across eight-byte words.
Bytes RandomKey(std::mt19937& random, uint16_t length) {
    static constexpr uint8_t kCommon[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    Bytes key(length);
    for (uint8_t& b : key) {
        b = random() % 4 == 0 ? static_cast<uint8_t>(random()) : kCommon[random() % std::size(kCommon)];
    }
    return key;
}

// Every search of a leaf and of a branch page, on entries in their working form and in the image
// they were read from, finds the same position and answer whichever comparison it uses.
TEST(IndexKeySearchTest, ByteOrderSearchesAgreeWithTheCursorsComparison) {
    std::mt19937 random(2024);
    for (const uint16_t length : {1, 4, 7, 8, 9, 13, 16, 17, 30}) {
        for (const bool descending : {false, true}) {
            for (const uint8_t kind : {pkLeaf, pkBranch}) {
                SCOPED_TRACE("length " + std::to_string(length) + (descending ? " descending" : "") +
                             (kind == pkLeaf ? " leaf" : " branch"));
                std::set<Bytes> distinct;
                while (distinct.size() < 60) distinct.insert(RandomKey(random, length));
                std::vector<Bytes> keys(distinct.begin(), distinct.end());
                if (descending) std::reverse(keys.begin(), keys.end());

                TPage working(nullptr);
                working.KeyLength = length;
                working.Kind = kind;
                working.Unique = true;
                working.Descending = descending;
                working.PageNo = 1;
                for (size_t i = 0; i < keys.size(); ++i) {
                    int32_t at = working.Count;
                    working.InsertEntry(keys[i].data(), at);
                    working.SetEntryLink(at, static_cast<int32_t>(i) + 2);
                    working.SetEntryCount(at, 1);
                }
                Bytes image(kIndexPageSize);
                working.SaveToBuffer(image.data());
                TPage read(nullptr);
                read.KeyLength = length;
                read.Unique = true;
                read.Descending = descending;
                read.PageNo = 1;
                read.LoadFromBuffer(image.data(), false);
                ASSERT_NE(read.ImageStride, 0);

                OrderedCursor bySearch(descending ? TKeyOrder::BytesDescending : TKeyOrder::Bytes, descending);
                OrderedCursor byCursor(TKeyOrder::Cursor, descending);
                std::vector<Bytes> probes = keys;
                for (int i = 0; i < 200; ++i) probes.push_back(RandomKey(random, length));
                for (const Bytes& probe : probes) {
                    for (TPage* page : {&working, &read}) {
                        int32_t expected = -1;
                        int32_t got = -1;
                        page->SearchKeyOrBefore(byCursor, probe.data(), expected);
                        page->SearchKeyOrBefore(bySearch, probe.data(), got);
                        EXPECT_EQ(got, expected);
                        page->SearchKey(byCursor, probe.data(), expected);
                        page->SearchKey(bySearch, probe.data(), got);
                        EXPECT_EQ(got, expected);
                        const bool expectedFound = page->FindKey(byCursor, probe.data(), expected);
                        const bool gotFound = page->FindKey(bySearch, probe.data(), got);
                        EXPECT_EQ(gotFound, expectedFound);
                        EXPECT_EQ(got, expected);
                    }
                }
            }
        }
    }
}

// A copy shares the image of the page it copies; another image loaded into either page later
// leaves the other reading its own entries.
TEST(IndexKeySearchTest, CopiesSharingAnImageKeepTheirEntriesWhenEitherIsReloaded) {
    auto imageOf = [](uint32_t first) {
        TPage page(nullptr);
        page.KeyLength = 6;
        page.Kind = pkLeaf;
        page.Unique = true;
        page.PageNo = 1;
        for (uint32_t i = 0; i < 30; ++i) {
            Bytes key(6, 0);
            for (int b = 0; b < 4; ++b) key[5 - b] = static_cast<uint8_t>((first + i) >> (8 * b));
            int32_t at = page.Count;
            page.InsertEntry(key.data(), at);
            page.SetEntryLink(at, static_cast<int32_t>(first + i));
        }
        Bytes image(kIndexPageSize);
        page.SaveToBuffer(image.data());
        return image;
    };
    auto loaded = [](TPage& page, Bytes image) {
        page.KeyLength = 6;
        page.Unique = true;
        page.PageNo = 1;
        page.LoadFromBuffer(image.data(), false);
        ASSERT_NE(page.ImageStride, 0);
    };
    auto links = [](const TPage& page) {
        std::vector<int32_t> out;
        for (int32_t n = 1; n <= page.Count; ++n) out.push_back(page.GetEntryLink(n));
        return out;
    };
    std::vector<int32_t> first(30);
    std::vector<int32_t> second(30);
    for (int32_t i = 0; i < 30; ++i) {
        first[static_cast<size_t>(i)] = 100 + i;
        second[static_cast<size_t>(i)] = 500 + i;
    }
    for (const bool reloadOriginal : {true, false}) {
        SCOPED_TRACE(reloadOriginal ? "the original reloaded" : "the copy reloaded");
        TPage original(nullptr);
        loaded(original, imageOf(100));
        TPage copy(nullptr);
        copy.Assign(original);
        ASSERT_EQ(links(copy), first);
        loaded(reloadOriginal ? original : copy, imageOf(500));
        EXPECT_EQ(links(reloadOriginal ? copy : original), first);
        EXPECT_EQ(links(reloadOriginal ? original : copy), second);
    }
}

}  // namespace
}  // namespace kavori
