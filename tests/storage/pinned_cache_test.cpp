// The pinned cache of the storage files: look-up by number, recency, pins, eviction of clean
// entries only, write-back in runs, and the pin handle.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/storage/pinned_cache.h"

using namespace kavori;

namespace {

struct Item {
    int32_t No = 0;
    uint16_t PinCount = 0;
    bool Modified = false;
    Item* Newer = nullptr;
    Item* Older = nullptr;
    TCacheLinks<Item> CacheLinks;
};

using ItemCache = TPinnedCache<Item, &Item::No>;

class PinnedCacheTest : public ::testing::Test {
protected:
    Item* Add(int32_t no) {
        Item& item = Items.emplace_back();
        item.No = no;
        Cache.Insert(&item);
        return &item;
    }

    // Changes an entry the way its users do: while holding it pinned.
    void Change(Item* item) {
        Cache.Pin(item);
        item->Modified = true;
        Cache.Release(item);
    }

    std::vector<int32_t> ByRecency() const {
        std::vector<int32_t> numbers;
        for (Item* i = Cache.Newest(); i; i = i->Older) numbers.push_back(i->No);
        return numbers;
    }

    // Takes victims out until none is left; their numbers in order.
    std::vector<int32_t> EvictAll() {
        std::vector<int32_t> numbers;
        while (Item* v = Cache.Victim()) {
            EXPECT_EQ(v->PinCount, 0);
            EXPECT_FALSE(v->Modified);
            numbers.push_back(v->No);
            Cache.Remove(v);
        }
        return numbers;
    }

    // Writes back, recording each run and marking its entries written.
    bool WriteBack(size_t maxRun = 100) {
        return Cache.WriteBack(
            maxRun, [&](const Item& i) { return Skipped.count(i.No) != 0; },
            [&](Item* const* run, size_t count) {
                std::vector<int32_t> numbers;
                for (size_t k = 0; k < count; ++k) numbers.push_back(run[k]->No);
                if (FailingRun == numbers.front()) throw std::runtime_error("write failed");
                for (size_t k = 0; k < count; ++k) run[k]->Modified = false;
                Runs.push_back(numbers);
            });
    }

    // Inserts entries with numbers that share low bits, removes some, and finds every one left.
    void ExpectFindsEveryEntry(ItemCache& cache);

    std::deque<Item> Items;  // stable addresses
    ItemCache Cache;
    std::set<int32_t> Skipped;
    int32_t FailingRun = 0;
    std::vector<std::vector<int32_t>> Runs;
};

TEST_F(PinnedCacheTest, FindsEveryEntryThroughInsertsAndRemovals) {
    // Without a limit the table grows step by step; with a large one it starts small and then
    // jumps to the table for the limit: entries move on every growth either way.
    for (const size_t limit : {size_t{0}, size_t{1} << 20}) {
        SCOPED_TRACE(limit);
        Items.clear();
        ItemCache fresh;
        fresh.SetLimit(limit);
        ExpectFindsEveryEntry(fresh);
    }
}

void PinnedCacheTest::ExpectFindsEveryEntry(ItemCache& cache) {
    const auto add = [&](int32_t no) {
        Item& item = Items.emplace_back();
        item.No = no;
        cache.Insert(&item);
        return &item;
    };
    // Numbers that share low bits crowd the same buckets of the table.
    std::set<int32_t> model;
    std::vector<Item*> added;
    for (int32_t i = 1; i <= 3000; ++i) {
        const int32_t no = (i % 3 == 0) ? i * 4096 : i;
        added.push_back(add(no));
        model.insert(no);
    }
    for (size_t i = 0; i < added.size(); i += 1 + i % 5) {
        model.erase(added[i]->No);
        cache.Remove(added[i]);
    }
    EXPECT_EQ(cache.Count(), model.size());
    for (int32_t i = 1; i <= 3000; ++i) {
        for (int32_t no : {i, i * 4096}) {
            Item* found = cache.Find(no);
            if (model.count(no)) {
                ASSERT_NE(found, nullptr) << no;
                EXPECT_EQ(found->No, no);
            } else {
                EXPECT_EQ(found, nullptr) << no;
            }
        }
    }
    const std::vector<Item*>& ordered = cache.InNumberOrder();
    ASSERT_EQ(ordered.size(), model.size());
    EXPECT_TRUE(std::equal(model.begin(), model.end(), ordered.begin(),
                           [](int32_t no, const Item* item) { return no == item->No; }));
    size_t byRecency = 0;
    for (Item* i = cache.Newest(); i; i = i->Older) ++byRecency;
    EXPECT_EQ(byRecency, model.size());
}

TEST_F(PinnedCacheTest, VictimIsTheLeastRecentCleanUnpinnedEntry) {
    Item* items[7];
    for (int32_t no = 1; no <= 6; ++no) items[no] = Add(no);
    Cache.Touch(items[2]);
    Cache.Pin(items[1]);
    items[3]->Modified = true;  // changed while unpinned: found at the old end
    Cache.Pin(items[4]);
    items[4]->Modified = true;
    Cache.Release(items[4]);    // changed while held
    EXPECT_EQ(ByRecency(), (std::vector<int32_t>{2, 6, 5, 4, 3, 1}));
    EXPECT_EQ(Cache.Victim(), items[5]);
    Cache.Remove(items[5]);
    // Released, the pinned entry counts as just used.
    Cache.Release(items[1]);
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{6, 2, 1}));
    EXPECT_EQ(Cache.Count(), 2u);  // the modified ones stay
    EXPECT_EQ(Cache.Victim(), nullptr);
}

TEST_F(PinnedCacheTest, APinnedEntryIsSetAsideUntilItsLastRelease) {
    Item* a = Add(1);
    Add(2);
    Cache.Pin(a);
    Cache.Pin(a);
    EXPECT_EQ(Cache.Victim()->No, 2);
    Add(3);
    Cache.Release(a);
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{2, 3}));
    Cache.Release(a);
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{1}));
    // Pinned outside the cache: found at the old end and set aside as well.
    Item* b = Add(4);
    Add(5);
    ++b->PinCount;
    EXPECT_EQ(Cache.Victim()->No, 5);
    Cache.Release(b);
    Cache.Remove(Cache.Find(5));
    EXPECT_EQ(Cache.Victim(), b);
}

// A page the descent is done with goes first, before older ones; a changed one waits for the
// write-back like any other, and a second pin keeps it set aside.
TEST_F(PinnedCacheTest, AnEntryReleasedAsOldestIsTheNextVictim) {
    Item* items[5];
    for (int32_t no = 1; no <= 4; ++no) items[no] = Add(no);
    Cache.Pin(items[4]);
    Cache.ReleaseAsOldest(items[4]);
    EXPECT_EQ(ByRecency(), (std::vector<int32_t>{3, 2, 1, 4}));
    EXPECT_EQ(Cache.Victim(), items[4]);

    Cache.Pin(items[3]);
    Cache.Pin(items[3]);
    Cache.ReleaseAsOldest(items[3]);
    EXPECT_EQ(Cache.Victim(), items[4]);  // still pinned once: set aside
    Cache.ReleaseAsOldest(items[3]);
    EXPECT_EQ(Cache.Victim(), items[3]);

    Cache.Pin(items[2]);
    items[2]->Modified = true;
    Cache.ReleaseAsOldest(items[2]);
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{3, 4, 1}));
    EXPECT_EQ(Cache.Count(), 1u);
    ASSERT_TRUE(WriteBack());
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{2}));
}

// Held records are unpinned without a release before the cache is written and emptied: their
// changes must still reach the file.
TEST_F(PinnedCacheTest, AChangedEntryWhosePinsWereDroppedIsWrittenBack) {
    Item* held = Add(1);
    Item* clean = Add(2);
    Cache.Pin(held);
    Cache.Pin(clean);
    held->Modified = true;
    EXPECT_FALSE(WriteBack());
    held->PinCount = 0;
    clean->PinCount = 0;
    EXPECT_TRUE(WriteBack());
    EXPECT_EQ(Runs, (std::vector<std::vector<int32_t>>{{1}}));
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{1, 2}));
}

TEST_F(PinnedCacheTest, WriteBackGoesInAscendingRunsAndWrittenEntriesKeepTheirAge) {
    for (int32_t no : {9, 3, 7, 4, 5, 12, 6, 1}) Add(no);
    for (int32_t no : {3, 4, 5, 6, 7, 9}) Change(Cache.Find(no));
    Cache.Pin(Cache.Find(12));
    Cache.Find(12)->Modified = true;
    Skipped = {9};
    EXPECT_EQ(Cache.Victim()->No, 1);
    EXPECT_TRUE(WriteBack(3));
    EXPECT_EQ(Runs, (std::vector<std::vector<int32_t>>{{3, 4, 5}, {6, 7}}));
    EXPECT_FALSE(WriteBack(3));  // nothing writable is left
    EXPECT_TRUE(Cache.Find(9)->Modified);
    EXPECT_TRUE(Cache.Find(12)->Modified);
    // Written entries join the clean one by age: the least recent goes first.
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{3, 7, 4, 5, 6, 1}));
    Cache.Release(Cache.Find(12));
    Skipped.clear();
    Runs.clear();
    EXPECT_TRUE(WriteBack());
    EXPECT_EQ(Runs, (std::vector<std::vector<int32_t>>{{9}, {12}}));
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{9, 12}));
}

TEST_F(PinnedCacheTest, AFailedRunStaysModifiedAndTheRunsBeforeItAreWritten) {
    for (int32_t no = 1; no <= 6; ++no) Change(Add(no));
    FailingRun = 3;
    EXPECT_THROW(WriteBack(2), std::runtime_error);
    EXPECT_EQ(Runs, (std::vector<std::vector<int32_t>>{{1, 2}}));
    EXPECT_EQ(EvictAll(), (std::vector<int32_t>{1, 2}));
    FailingRun = 0;
    Runs.clear();
    EXPECT_TRUE(WriteBack(2));
    EXPECT_EQ(Runs, (std::vector<std::vector<int32_t>>{{3, 4}, {5, 6}}));
}

TEST_F(PinnedCacheTest, ClearHandsBackEveryEntry) {
    for (int32_t no = 1; no <= 5; ++no) Add(no);
    Cache.Pin(Cache.Find(2));
    Cache.Find(4)->Modified = true;
    std::set<int32_t> handed;
    Cache.Clear([&](Item* i) {
        EXPECT_EQ(i->Newer, nullptr);
        EXPECT_EQ(i->Older, nullptr);
        handed.insert(i->No);
    });
    EXPECT_EQ(handed, (std::set<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Cache.Count(), 0u);
    EXPECT_EQ(Cache.Newest(), nullptr);
    EXPECT_EQ(Cache.Find(3), nullptr);
    EXPECT_EQ(Cache.Victim(), nullptr);
    EXPECT_FALSE(WriteBack());
    // The entries can be cached again.
    Cache.Insert(&Items[2]);
    EXPECT_EQ(Cache.Find(3), &Items[2]);
}

struct Owner {
    void Release(Item* item) {
        Released.push_back(item->No);
        --item->PinCount;
    }
    std::vector<int32_t> Released;
};

TEST(PinnedRefTest, ReleasesWhatItHoldsOnceAndForgetsOnRequest) {
    Owner owner;
    Item a, b, c;
    a.No = 1;
    b.No = 2;
    c.No = 3;
    a.PinCount = b.PinCount = c.PinCount = 1;
    {
        TPinnedRef<Owner, Item, &Owner::Release> ref(owner);
        ref.Reset(&a);
        EXPECT_EQ(ref->No, 1);
        ref.Reset(&b);
        EXPECT_EQ(owner.Released, (std::vector<int32_t>{1}));
        TPinnedRef<Owner, Item, &Owner::Release> dropped(owner);
        dropped.Reset(&c);
        dropped.Forget();
    }
    EXPECT_EQ(owner.Released, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(c.PinCount, 1);
}

}  // namespace
