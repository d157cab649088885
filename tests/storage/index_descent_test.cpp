// The index file's descents: what stays cached after a look-up, pages answered from the image they
// were read from, walks along the leaves and descents that stop short.
#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/byte_order.h"
#include "index_test_support.h"

namespace kavori {
namespace {

using namespace indextest;

constexpr uint16_t kKeyLength = 160;  // 24 entries per uncompressed leaf or branch page

// Key v: the field's null byte, v most significant byte first, zeros.
Bytes Key(uint32_t v) {
    Bytes key(kKeyLength, 0);
    key[0] = 1;
    for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return key;
}

uint32_t ValueOf(const uint8_t* key) {
    return (uint32_t{key[1]} << 24) | (uint32_t{key[2]} << 16) | (uint32_t{key[3]} << 8) | key[4];
}

class IndexDescentTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.Private = folder.Path;
        table.Shape = {MakeField(1, "K", ftString, 0, kKeyLength - 1)};
    }
    // An index of `count` keys 0, 2, 4... (key 2i links to i + 1), written and opened again.
    std::unique_ptr<TIndexFile> Built(int count, bool noCount = false) {
        {
            TIndexFile file(table);
            file.FileName = folder.File("keys.IDX");
            file.CreateFile();
            TIndexDescImage desc = MakeDesc("", kKeyLength, true, kcNone, {1});
            desc[kIdxDescNoCountOfs] = noCount ? 1 : 0;
            file.SetPrimaryIndexDesc(desc.data());
            ByteCursor cursor(0);
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(file.AddKey(cursor, Key(2 * i).data(), i + 1), TDescent::Done);
            }
            file.WritePages(false);
            file.WriteHeader(true);
            file.Close();
        }
        auto file = std::make_unique<TIndexFile>(table);
        file->FileName = folder.File("keys.IDX");
        file->Open();
        return file;
    }
    // The leaf holding `key`, and the cursor's path to it.
    static int32_t LeafOf(TIndexFile& file, ByteCursor& cursor, const Bytes& key) {
        TPage* leaf = nullptr;
        int32_t position = 0;
        EXPECT_EQ(file.FindLeaf(cursor, key.data(), TLeafSearch::Exact, leaf, position), TDescent::Done);
        const int32_t pageNo = leaf->PageNo;
        file.ReleasePage(leaf);
        return pageNo;
    }
    static bool Cached(TIndexFile& file, int32_t pageNo) {
        ByteCursor probe(0);
        probe.Changed = true;  // a page that must be read is refused
        TPage* page = nullptr;
        if (!file.GetPage(probe, pageNo, false, page)) return false;
        file.ReleasePage(page);
        return true;
    }

    ScratchDir folder;
    FakeTable table;
};

// The default cache holds two pages per index, less than the three levels of this tree.
TEST_F(IndexDescentTest, PathOfALookUpStaysCachedBeyondTheLimit) {
    auto file = Built(1500);
    ByteCursor cursor(0);
    int32_t link = 0;
    ASSERT_EQ(file->FindKey(cursor, Key(600).data(), &link), TDescent::Done);
    EXPECT_EQ(link, 301);
    const int levels = cursor.Path().Level;
    ASSERT_GE(levels, 3);
    EXPECT_GE(file->CachedPageCount(0), static_cast<size_t>(levels));
    // The same look-up reads nothing: another process's change is only looked for before a read.
    cursor.Changed = true;
    link = 0;
    EXPECT_EQ(file->FindKey(cursor, Key(600).data(), &link), TDescent::Done);
    EXPECT_EQ(link, 301);
    EXPECT_EQ(file->FindKey(cursor, Key(2 * 1499).data()), TDescent::Changed);
    // Trimmed, the cache lets go of the path too.
    cursor.Changed = false;
    file->TrimCache();
    EXPECT_LE(file->CachedPageCount(0), 2u);
}

// Look-ups in one subtree after another keep the branch page of the first one while the leaves
// they read come and go.
TEST_F(IndexDescentTest, LeavesLeftByLookUpsGoBeforeTheBranchPagesAbove) {
    auto file = Built(1500);
    ByteCursor cursor(0);
    LeafOf(*file, cursor, Key(0));
    ASSERT_EQ(cursor.Path().Level, 3);
    const int32_t firstBranch = cursor.Path().ParentPage[3];
    LeafOf(*file, cursor, Key(2 * 1499));
    const int32_t lastBranch = cursor.Path().ParentPage[3];
    ASSERT_NE(lastBranch, firstBranch);
    // The first key of every leaf below the last branch page.
    std::vector<Bytes> keys;
    TPage* branch = nullptr;
    ASSERT_TRUE(file->GetPage(cursor, lastBranch, false, branch));
    for (int32_t n = 1; n <= branch->Count; ++n) keys.emplace_back(branch->ReadEntry(n), branch->ReadEntry(n) + kKeyLength);
    file->ReleasePage(branch);
    ASSERT_GT(keys.size(), 2 * file->CachedPageCount(0));
    for (const Bytes& key : keys) EXPECT_EQ(file->FindKey(cursor, key.data()), TDescent::Done);
    EXPECT_TRUE(Cached(*file, firstBranch));
}

// Searches, links and counts of a page read from disk are the same before and after its entries
// are unpacked, with and without counts in the branch pages.
TEST_F(IndexDescentTest, PagesReadFromDiskAnswerAsTheyDoUnpacked) {
    for (bool noCount : {false, true}) {
        SCOPED_TRACE(noCount ? "no counts" : "counts");
        auto file = Built(700, noCount);
        ByteCursor cursor(0);
        TreeWalk walk;
        walk.WalkFreeChain = false;
        WalkTree(*file, cursor, walk);
        ASSERT_GE(walk.Depth, 3);
        file->ClearCache(false);
        for (int32_t pageNo : walk.TreePages) {
            TPage* page = nullptr;
            ASSERT_TRUE(file->GetPage(cursor, pageNo, false, page));
            auto answers = [&] {
                std::vector<int64_t> seen{page->GetTotalCount(), page->CountBefore(page->Count)};
                for (int32_t n = 1; n <= page->Count; ++n) {
                    seen.push_back(ValueOf(page->ReadEntry(n)));
                    seen.push_back(page->GetEntryLink(n));
                    seen.push_back(page->GetEntryCount(n));
                }
                for (uint32_t v : {0u, 1u, 555u, 556u, 5000u}) {
                    int32_t position = 0;
                    int64_t count = 0;
                    seen.push_back(page->FindKeyCounting(cursor, Key(v).data(), true, position, count));
                    seen.push_back(position);
                    seen.push_back(count);
                }
                return seen;
            };
            const std::vector<int64_t> packed = answers();
            page->GetEntry(1);  // unpacks
            EXPECT_EQ(answers(), packed) << "page " << pageNo;
            for (int32_t n = 1; n <= page->Count; ++n) {
                ASSERT_EQ(Bytes(page->ReadEntry(n), page->ReadEntry(n) + kKeyLength),
                          Bytes(page->GetEntry(n), page->GetEntry(n) + kKeyLength));
            }
            file->ReleasePage(page);
        }
        // Look-ups and changes on pages read from disk.
        file->ClearCache(false);
        for (uint32_t v = 0; v < 1400; v += 7) {
            int32_t link = 0;
            const TDescent found = file->FindKey(cursor, Key(v).data(), &link);
            EXPECT_EQ(found, v % 2 ? TDescent::Missing : TDescent::Done) << v;
            if (v % 2 == 0) {
                EXPECT_EQ(link, static_cast<int32_t>(v / 2 + 1)) << v;
            }
        }
        for (uint32_t v = 1; v < 1400; v += 50) EXPECT_EQ(file->AddKey(cursor, Key(v).data(), 9000), TDescent::Done);
        for (uint32_t v = 0; v < 1400; v += 60) EXPECT_EQ(file->DeleteKey(cursor, Key(v).data()), TDescent::Done);
        TreeWalk after;
        WalkTree(*file, cursor, after);
        EXPECT_EQ(after.EntryCount, 700u + 28u - 24u);
    }
}

TEST_F(IndexDescentTest, WalkStartsAtTheFirstKeyAtOrAfterItsStart) {
    constexpr int kCount = 600;
    auto file = Built(kCount);
    ByteCursor cursor(0);
    TPage* leaf = nullptr;
    int32_t position = 0;
    ASSERT_EQ(file->FindLeaf(cursor, nullptr, TLeafSearch::First, leaf, position), TDescent::Done);
    const uint32_t endOfFirstLeaf = ValueOf(leaf->ReadEntry(leaf->Count));
    file->ReleasePage(leaf);
    struct Case {
        const char* what;
        bool fromStart;
        uint32_t from;
        uint32_t first;  // the first key visited; kCount * 2 for none
    };
    const Case cases[] = {
        {"no start", true, 0, 0},
        {"first key", false, 0, 0},
        {"between two keys", false, 11, 12},
        {"after a leaf's last key", false, endOfFirstLeaf + 1, endOfFirstLeaf + 2},
        {"last key", false, 2 * (kCount - 1), 2 * (kCount - 1)},
        {"after the last key", false, 2 * kCount, 2 * kCount},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> visited;
        const Bytes from = Key(c.from);
        EXPECT_EQ(file->WalkKeys(cursor, c.fromStart ? nullptr : from.data(),
                                 [&](const uint8_t* key, int32_t link) {
                                     EXPECT_EQ(static_cast<uint32_t>(link), ValueOf(key) / 2 + 1);
                                     visited.push_back(ValueOf(key));
                                     return true;
                                 }),
                  TDescent::Done)
            << c.what;
        std::vector<uint32_t> expected;
        for (uint32_t v = c.first; v < 2 * kCount; v += 2) expected.push_back(v);
        EXPECT_EQ(visited, expected) << c.what;
    }
    int seen = 0;
    file->WalkKeys(cursor, nullptr, [&](const uint8_t*, int32_t) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);
}

// A key that is not there, or a leaf that could not be read because another process changed the
// table, leaves every count of the tree as it was.
TEST_F(IndexDescentTest, DescentsThatStopShortChangeNoCount) {
    auto file = Built(1500);
    ByteCursor cursor(0);
    EXPECT_EQ(file->DeleteKey(cursor, Key(601).data()), TDescent::Missing);
    EXPECT_EQ(file->FindKey(cursor, Key(0).data()), TDescent::Done);
    cursor.Changed = true;
    EXPECT_EQ(file->AddKey(cursor, Key(2 * 1499 - 1).data(), 1), TDescent::Changed);
    cursor.Changed = false;
    TreeWalk walk;
    WalkTree(*file, cursor, walk);  // raises on a count that is not the number of keys below
    EXPECT_EQ(walk.EntryCount, 1500u);
}


// A walk that has to read a leaf reads the leaves after it along with it, under that one read
// check; a cache too small to spare the room reads leaf by leaf. Every key is walked either way.
TEST_F(IndexDescentTest, AWalkReadsTheLeavesAheadUnderOneReadCheck) {
    struct CountingCursor : ByteCursor {
        bool TableChanged() override {
            ++Checks;
            return false;
        }
        int Checks = 0;
    };
    constexpr int kCount = 1500;
    for (const int32_t cachePages : {64, 2}) {
        SCOPED_TRACE(cachePages);
        table.Session.IndexCacheBytes = cachePages * 8192;
        auto file = Built(kCount);
        file->ClearCache(false);
        CountingCursor cursor;
        std::vector<uint32_t> visited;
        ASSERT_EQ(file->WalkKeys(cursor, nullptr,
                                 [&](const uint8_t* key, int32_t) {
                                     visited.push_back(ValueOf(key));
                                     return true;
                                 }),
                  TDescent::Done);
        ASSERT_EQ(visited.size(), static_cast<size_t>(kCount));
        for (int i = 0; i < kCount; ++i) ASSERT_EQ(visited[static_cast<size_t>(i)], static_cast<uint32_t>(2 * i));
        TreeWalk walk;
        walk.WalkFreeChain = false;
        ByteCursor plain;
        WalkTree(*file, plain, walk);
        int leaves = 0;
        for (const int32_t pageNo : walk.TreePages) {
            TPage* page = nullptr;
            ASSERT_TRUE(file->GetPage(plain, pageNo, false, page));
            if (page->Kind == pkLeaf) ++leaves;
            file->ReleasePage(page);
        }
        ASSERT_GT(leaves, 40);
        if (cachePages == 64) {
            // The descent's pages, then one check per nine leaves.
            EXPECT_LE(cursor.Checks, walk.Depth + leaves / 9 + 1);
        } else {
            EXPECT_GE(cursor.Checks, leaves);
        }
    }
}

// A damaged leaf among those read ahead is not kept: the walk reads it again when it gets there
// and stops as at a damaged index, after every key before it.
TEST_F(IndexDescentTest, ADamagedLeafReadAheadStopsTheWalkOnlyWhereItLies) {
    table.Session.IndexCacheBytes = 64 * 8192;
    int32_t damagedLeaf = 0;
    uint32_t firstKeyThere = 0;
    {
        auto file = Built(1500);
        ByteCursor cursor(0);
        damagedLeaf = LeafOf(*file, cursor, Key(2 * 40));
        TPage* leaf = nullptr;
        ASSERT_TRUE(file->GetPage(cursor, damagedLeaf, false, leaf));
        firstKeyThere = ValueOf(leaf->ReadEntry(1));
        file->ReleasePage(leaf);
        file->Close();
    }
    Bytes damaged = ReadFileBytes(folder.File("keys.IDX"));
    damaged[static_cast<size_t>(damagedLeaf) * kIndexPageSize] = 0xFF;  // no page kind
    WriteFileBytes(folder.File("keys.IDX"), damaged);
    TIndexFile file(table);
    file.FileName = folder.File("keys.IDX");
    file.Open();
    ByteCursor cursor(0);
    std::vector<uint32_t> visited;
    EXPECT_EQ(CodeOf([&] {
                  file.WalkKeys(cursor, nullptr, [&](const uint8_t* key, int32_t) {
                      visited.push_back(ValueOf(key));
                      return true;
                  });
              }),
              KAVORI_INDEXCORRUPT);
    ASSERT_FALSE(visited.empty());
    EXPECT_EQ(visited.back() + 2, firstKeyThere);
    EXPECT_FALSE(Cached(file, damagedLeaf));
}

// A damaged leaf chain that runs in a circle or leaves the leaf level stops the walk as a damaged
// index.
TEST_F(IndexDescentTest, DamagedLeafChainStopsTheWalk) {
    int32_t firstLeaf = 0;
    int32_t lastLeaf = 0;
    int32_t root = 0;
    {
        auto file = Built(600);
        ByteCursor cursor(0);
        firstLeaf = LeafOf(*file, cursor, Key(0));
        lastLeaf = LeafOf(*file, cursor, Key(2 * 599));
        root = file->GetRootPageNo(0);
        file->Close();
    }
    const Bytes sound = ReadFileBytes(folder.File("keys.IDX"));
    struct Case {
        const char* what;
        int32_t page;
        int32_t next;
    };
    const Case cases[] = {
        {"last leaf leads back to the first", lastLeaf, firstLeaf},
        {"first leaf leads to the root", firstLeaf, root},
    };
    for (const Case& c : cases) {
        Bytes damaged = sound;
        StoreLE<int32_t>(&damaged[static_cast<size_t>(c.page) * kIndexPageSize + 7], c.next);
        WriteFileBytes(folder.File("keys.IDX"), damaged);
        TIndexFile file(table);
        file.FileName = folder.File("keys.IDX");
        file.Open();
        ByteCursor cursor(0);
        EXPECT_EQ(CodeOf([&] { file.WalkKeys(cursor, nullptr, [](const uint8_t*, int32_t) { return true; }); }),
                  KAVORI_INDEXCORRUPT)
            << c.what;
    }
}

}  // namespace
}  // namespace kavori
