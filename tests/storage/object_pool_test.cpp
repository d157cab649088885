// The object pool shared by the record, block, token and bitmap pools.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/storage/object_pool.h"

using namespace kavori;

namespace {

struct Thing {
    int Uses = 0;
    bool Pooled = false;
};

// Counts what the pool does; readying a thing raises while FailReuse is set.
struct CountingPolicy : TPoolPolicy<Thing> {
    Thing* Create() {
        ++Created;
        return new Thing();
    }
    void Reuse(Thing& thing) {
        if (FailReuse) throw std::runtime_error("no room");
        ++thing.Uses;
        thing.Pooled = false;
    }
    void Destroy(Thing* thing) {
        ++Destroyed;
        delete thing;
    }
    bool Returning(Thing& thing) { return !thing.Pooled; }
    void Pooled(Thing& thing) { thing.Pooled = true; }

    int Created = 0;
    int Destroyed = 0;
    bool FailReuse = false;
};

using Pool = TObjectPool<Thing, 3, CountingPolicy>;

TEST(ObjectPoolTest, KeepsUpToItsCapacityAndReusesTheLastReturned) {
    Pool pool;
    std::vector<Thing*> taken;
    for (int i = 0; i < 5; ++i) taken.push_back(pool.Pop());
    EXPECT_EQ(pool.GetPolicy().Created, 5);
    Thing* last = taken[2];
    for (Thing*& t : taken) pool.Push(t);
    EXPECT_EQ(taken[0], nullptr);
    EXPECT_EQ(pool.Count(), 3u);
    EXPECT_EQ(pool.GetPolicy().Destroyed, 2);
    Thing* again = pool.Pop();
    EXPECT_EQ(again, last);
    EXPECT_EQ(again->Uses, 1);
    EXPECT_FALSE(again->Pooled);
    pool.Push(again);
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_EQ(pool.GetPolicy().Destroyed, 5);
}

TEST(ObjectPoolTest, AThingThatCannotBeReadiedStaysPooledAndARefusedOneIsLeftAlone) {
    Pool pool;
    Thing* thing = pool.Pop();
    Thing* kept = thing;
    pool.Push(thing);
    pool.GetPolicy().FailReuse = true;
    EXPECT_THROW(pool.Pop(), std::runtime_error);
    EXPECT_EQ(pool.Count(), 1u);
    pool.GetPolicy().FailReuse = false;
    // Returned twice: the second return is refused, so the pool never holds it twice.
    Thing* twice = kept;
    pool.Push(twice);
    EXPECT_EQ(twice, nullptr);
    EXPECT_EQ(pool.Count(), 1u);
    EXPECT_EQ(pool.Pop(), kept);
    delete kept;
}

}  // namespace
