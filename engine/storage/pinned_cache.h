// The cache of numbered items (records, BLOB blocks, index pages) a storage file keeps in memory:
// look-up by number, recency, pins, eviction of the least recently used entry that is neither
// pinned nor modified, and the write-back of modified entries in runs of consecutive numbers.
//
// Entries are the file's own objects, linked in place. An entry type provides:
//   int32_t <number member>      given as the template argument
//   uint16_t PinCount            pins held by callers; a pinned entry is never evicted or written
//   Modified                     (bool or byte) set by whoever changes the entry's image
//   Entry* Newer, Older          the recency list over every cached entry
//   TCacheLinks<Entry> CacheLinks
//
// Clean, modified and pinned entries are kept in separate lists, so that finding a victim never
// walks over entries it cannot take (under a transaction every entry may be modified). Entries
// are changed by whoever holds them pinned: Pin sets an entry aside and its last Release puts it
// back as the most recently used clean or modified entry. One changed while unpinned goes among
// the modified entries at once when its owner calls Changed (the data file does, for records),
// and otherwise is found when it reaches the old end of the clean list. A write-back looks at the
// modified and the pinned lists only (a pinned entry whose pins were dropped without a release is
// written too); written entries go back into the clean list at their place in recency.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace kavori {

template <class Entry>
struct TCacheLinks {
    enum : uint8_t { kNone, kClean, kModified, kHeld };
    Entry* Prev = nullptr;      // towards the newer end of the entry's list
    Entry* Next = nullptr;      // towards the older end
    Entry* SameHome = nullptr;  // the next entry of its bucket
    uint8_t List = kNone;
};

template <class Entry, int32_t Entry::*Number>
class TPinnedCache {
    using Links = TCacheLinks<Entry>;

public:
    TPinnedCache() = default;
    TPinnedCache(const TPinnedCache&) = delete;
    TPinnedCache& operator=(const TPinnedCache&) = delete;

    size_t Count() const { return Size; }
    size_t Limit() const { return Capacity; }
    void SetLimit(size_t limit) { Capacity = limit; }
    bool Full() const { return Size >= Capacity; }

    Entry* Find(int32_t number) const {
        if (BucketCount == 0) return nullptr;
        for (Entry* e = Buckets[Home(number)]; e; e = e->CacheLinks.SameHome)
            if (e->*Number == number) return e;
        return nullptr;
    }

    // Starts the memory reads of a look-up of each number (its bucket, then the bucket's first
    // entry), so that a caller about to look up many numbers waits for them together.
    void Prefetch(const int32_t* numbers, size_t count) const {
        if (BucketCount == 0) return;
        for (size_t i = 0; i < count; ++i) __builtin_prefetch(&Buckets[Home(numbers[i])]);
        for (size_t i = 0; i < count; ++i) {
            if (const Entry* e = Buckets[Home(numbers[i])]) __builtin_prefetch(e);
        }
    }

    // An entry's image took a change: a cached one among the clean entries goes among the
    // modified ones at once, so that every changed entry is modified or held.
    void Changed(Entry* entry) {
        if (entry->CacheLinks.List != Links::kClean) return;
        Detach(entry);
        PushNewest(Dirty, entry, Links::kModified);
    }

    // Whether a cached entry holds a change not written yet, from the modified and held entries
    // alone (as Changed keeps them, no clean entry holds one).
    bool MayHoldModified() const {
        for (const TList* list : {&Dirty, &Held}) {
            for (const Entry* e = list->Newest; e; e = e->CacheLinks.Next)
                if (e->Modified) return true;
        }
        return false;
    }

    // Whether any cached entry (pinned ones too) holds a change not written yet.
    bool AnyModified() const {
        for (const Entry* e = Newest_; e; e = e->Older)
            if (e->Modified) return true;
        return false;
    }

    // Adds an entry that is not cached as the most recent one.
    void Insert(Entry* entry) {
        assert(entry->CacheLinks.List == Links::kNone && !Find(entry->*Number));
        if (Size + 1 > BucketCount) Rehash(NextBucketCount());
        Entry*& head = Buckets[Home(entry->*Number)];
        entry->CacheLinks.SameHome = head;
        head = entry;
        ++Size;
        entry->Newer = nullptr;
        entry->Older = Newest_;
        if (Newest_) Newest_->Newer = entry;
        Newest_ = entry;
        if (!Oldest_) Oldest_ = entry;
        PushNewest(entry->Modified ? Dirty : Clean, entry, entry->Modified ? Links::kModified : Links::kClean);
        Ordered.clear();
    }

    // Takes the entry out of the cache (pinned or not); the caller owns it afterwards.
    void Remove(Entry* entry) {
        assert(entry->CacheLinks.List != Links::kNone);
        Entry** link = &Buckets[Home(entry->*Number)];
        while (*link != entry) {
            assert(*link);
            link = &(*link)->CacheLinks.SameHome;
        }
        *link = entry->CacheLinks.SameHome;
        entry->CacheLinks.SameHome = nullptr;
        --Size;
        UnlinkRecency(entry);
        Detach(entry);
        Ordered.clear();
    }

    // The entry becomes the most recent one.
    void Touch(Entry* entry) {
        assert(entry->CacheLinks.List != Links::kNone);
        if (Newest_ != entry) {
            UnlinkRecency(entry);
            entry->Older = Newest_;
            Newest_->Newer = entry;
            Newest_ = entry;
        }
        if (entry->CacheLinks.List == Links::kHeld) return;
        Detach(entry);
        PushByState(entry);
    }

    // Touch and Pin in one: the entry goes to the held entries straight away, not by way of the
    // newest clean one (a cache hit of a random read moves half as many neighbours).
    void TouchAndPin(Entry* entry) {
        Pin(entry);
        Touch(entry);
    }

    // Pins an entry; a cached one is set aside until its last release.
    void Pin(Entry* entry) {
        ++entry->PinCount;
        const uint8_t list = entry->CacheLinks.List;
        if (list == Links::kNone || list == Links::kHeld) return;
        Detach(entry);
        PushNewest(Held, entry, Links::kHeld);
    }

    // Drops one pin. After the last one the entry joins the clean or, when it was changed, the
    // modified entries as the most recent one.
    void Release(Entry* entry) {
        if (entry->PinCount > 0) --entry->PinCount;
        const uint8_t list = entry->CacheLinks.List;
        if (list == Links::kHeld ? entry->PinCount != 0 : list != Links::kClean || !entry->Modified) return;
        Detach(entry);
        PushByState(entry);
    }

    // Takes the victim out of the cache. When there is none and `mayWrite`, `writeBack` runs first
    // (it writes the modified entries) and the cache looks again. Null when every entry stays
    // pinned or modified.
    template <class WriteBack>
    Entry* TakeVictim(bool mayWrite, WriteBack&& writeBack) {
        Entry* entry = Victim();
        if (!entry && mayWrite) {
            writeBack();
            entry = Victim();
        }
        if (!entry) return nullptr;
        assert(entry->PinCount == 0 && !entry->Modified);
        Remove(entry);
        return entry;
    }

    // The least recently used entry that is neither pinned nor modified; null when none is.
    Entry* Victim() {
        while (Entry* entry = Clean.Oldest) {
            if (entry->Modified) {
                Detach(entry);
                PushOldest(Dirty, entry, Links::kModified);
            } else if (entry->PinCount != 0) {
                Detach(entry);
                PushNewest(Held, entry, Links::kHeld);
            } else {
                return entry;
            }
        }
        return nullptr;
    }

    // Empties the cache, handing every entry (pinned ones too) to `giveBack`.
    template <class GiveBack>
    void Clear(GiveBack&& giveBack) {
        // The table stays for the next entries; only the buckets in use are emptied.
        Entry* entry = Newest_;
        while (entry) {
            Entry* older = entry->Older;
            Buckets[Home(entry->*Number)] = nullptr;
            entry->Newer = entry->Older = nullptr;
            entry->CacheLinks = Links{};
            giveBack(entry);
            entry = older;
        }
        Size = 0;
        Newest_ = Oldest_ = nullptr;
        Clean = Dirty = Held = TList{};
        Ordered.clear();
    }

    // Empties the cache like Clear, except that an entry still pinned is only taken out of it and
    // not given back: whoever drops its last pin gives it back (Orphaned tells it so).
    template <class GiveBack>
    void ClearUnpinned(GiveBack&& giveBack) {
        Clear([&](Entry* entry) {
            if (entry->PinCount == 0) giveBack(entry);
        });
    }

    // Not in the cache (any longer).
    static bool Orphaned(const Entry* entry) { return entry->CacheLinks.List == Links::kNone; }

    // Writes the modified, unpinned entries for which `skip` is false, in ascending number, as
    // runs of consecutive numbers of at most `maxRun` entries: `writeRun(entries, count)` saves
    // and writes one run, leaving its entries unmodified. When a run fails, its entries are
    // modified again and the failure goes on to the caller; the runs before it stay written.
    // True when there was anything to write.
    template <class Skip, class WriteRun>
    bool WriteBack(size_t maxRun, Skip&& skip, WriteRun&& writeRun) {
        Writing.clear();
        for (Entry* entry = Dirty.Oldest; entry; entry = entry->CacheLinks.Prev) {
            if (entry->Modified && entry->PinCount == 0 && !skip(*entry)) Writing.push_back(entry);
        }
        for (Entry* entry = Held.Newest; entry;) {
            Entry* next = entry->CacheLinks.Next;
            if (entry->PinCount == 0) {
                if (!entry->Modified) {
                    Detach(entry);
                    PushNewest(Clean, entry, Links::kClean);
                } else if (!skip(*entry)) {
                    Writing.push_back(entry);
                }
            }
            entry = next;
        }
        if (Writing.empty()) return false;
        // Appended entries are modified in ascending number already.
        auto byNumber = [](const Entry* a, const Entry* b) { return a->*Number < b->*Number; };
        if (!std::is_sorted(Writing.begin(), Writing.end(), byNumber)) std::sort(Writing.begin(), Writing.end(), byNumber);
        maxRun = std::max<size_t>(maxRun, 1);
        size_t i = 0;
        try {
            while (i < Writing.size()) {
                size_t j = i;
                while (j + 1 < Writing.size() && j + 1 - i < maxRun &&
                       Writing[j + 1]->*Number == Writing[j]->*Number + 1)
                    ++j;
                try {
                    writeRun(Writing.data() + i, j - i + 1);
                } catch (...) {
                    for (size_t k = i; k <= j; ++k) Writing[k]->Modified = 1;
                    throw;
                }
                i = j + 1;
            }
        } catch (...) {
            Rejoin();
            throw;
        }
        Rejoin();
        return true;
    }

    Entry* Newest() const { return Newest_; }
    Entry* Oldest() const { return Oldest_; }

    // Every cached entry in ascending number (built again after a change of the set).
    const std::vector<Entry*>& InNumberOrder() const {
        if (Ordered.size() != Size) {
            Ordered.clear();
            Ordered.reserve(Size);
            for (Entry* e = Newest_; e; e = e->Older) Ordered.push_back(e);
            std::sort(Ordered.begin(), Ordered.end(), [](const Entry* a, const Entry* b) { return a->*Number < b->*Number; });
        }
        return Ordered;
    }

private:
    // The bucket table. A large one is mapped straight from the system, whose pages are zero until
    // first written, so that a table sized for the whole limit costs only the pages its entries
    // use. The C heap cannot promise that: once it has handed back a large block, it keeps blocks
    // of that size and zeroes all of one on every request.
    class TBucketArray {
    public:
        TBucketArray() = default;
        explicit TBucketArray(size_t count) : Bytes(count * sizeof(Entry*)) {
            void* memory;
            if (Bytes >= kMappedBucketBytes) {
                memory = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (memory == MAP_FAILED) memory = nullptr;
            } else {
                memory = std::calloc(count, sizeof(Entry*));
            }
            if (!memory) throw std::bad_alloc();
            Items = static_cast<Entry**>(memory);
        }
        ~TBucketArray() { Release(); }
        TBucketArray(const TBucketArray&) = delete;
        TBucketArray& operator=(const TBucketArray&) = delete;
        void swap(TBucketArray& other) noexcept {
            std::swap(Items, other.Items);
            std::swap(Bytes, other.Bytes);
        }
        Entry*& operator[](size_t k) const { return Items[k]; }

    private:
        static constexpr size_t kMappedBucketBytes = size_t{256} * 1024;
        void Release() {
            if (!Items) return;
            if (Bytes >= kMappedBucketBytes)
                munmap(Items, Bytes);
            else
                std::free(Items);
            Items = nullptr;
        }
        Entry** Items = nullptr;
        size_t Bytes = 0;
    };
    struct TList {
        Entry* Newest = nullptr;
        Entry* Oldest = nullptr;
    };

    // Numbers mostly come in runs (read-ahead, appends, chains): the low bits are kept, so a run
    // takes neighbouring buckets, and the high bits are folded in, so numbers far apart at a
    // power-of-two stride still spread over the table.
    size_t Home(int32_t number) const {
        const auto n = static_cast<uint32_t>(number);
        return static_cast<size_t>(n ^ (n >> 11) ^ (n >> 22)) & Mask;
    }

    void Rehash(size_t buckets) {
        TBucketArray old(buckets);
        old.swap(Buckets);
        const size_t oldCount = std::exchange(BucketCount, buckets);
        Mask = buckets - 1;
        for (size_t k = 0; k < oldCount; ++k) {
            for (Entry* e = old[k]; e;) {
                Entry* next = e->CacheLinks.SameHome;
                Entry*& head = Buckets[Home(e->*Number)];
                e->CacheLinks.SameHome = head;
                head = e;
                e = next;
            }
        }
    }

    void UnlinkRecency(Entry* entry) {
        if (entry->Newer)
            entry->Newer->Older = entry->Older;
        else
            Newest_ = entry->Older;
        if (entry->Older)
            entry->Older->Newer = entry->Newer;
        else
            Oldest_ = entry->Newer;
        entry->Newer = entry->Older = nullptr;
    }

    // A cache starts with a small table, since many hold a handful of entries (a one-row result, a
    // table read once); past that the table for the whole limit is made at once, so that filling
    // the cache moves its entries (a move touches each one) at most once, and only the first few.
    size_t NextBucketCount() const {
        if (BucketCount == 0) return std::min(kFirstBuckets, BucketsForLimit());
        return std::max(BucketCount * 2, BucketsForLimit());
    }
    static constexpr size_t kFirstBuckets = 256;

    // Pages of the table for the limit that no entry uses are never touched.
    size_t BucketsForLimit() const {
        constexpr size_t kMostAtOnce = size_t{1} << 22;
        size_t buckets = 16;
        while (buckets < Capacity && buckets < kMostAtOnce) buckets *= 2;
        return buckets;
    }

    TList& ListOf(uint8_t list) {
        assert(list != Links::kNone);
        return list == Links::kClean ? Clean : list == Links::kModified ? Dirty : Held;
    }

    void PushByState(Entry* entry) {
        if (entry->Modified)
            PushNewest(Dirty, entry, Links::kModified);
        else
            PushNewest(Clean, entry, Links::kClean);
    }

    void Detach(Entry* entry) {
        Links& links = entry->CacheLinks;
        TList& list = ListOf(links.List);
        if (links.Prev)
            links.Prev->CacheLinks.Next = links.Next;
        else
            list.Newest = links.Next;
        if (links.Next)
            links.Next->CacheLinks.Prev = links.Prev;
        else
            list.Oldest = links.Prev;
        links.Prev = links.Next = nullptr;
        links.List = Links::kNone;
    }

    static void PushNewest(TList& list, Entry* entry, uint8_t which) {
        Links& links = entry->CacheLinks;
        links.List = which;
        links.Prev = nullptr;
        links.Next = list.Newest;
        if (list.Newest) list.Newest->CacheLinks.Prev = entry;
        list.Newest = entry;
        if (!list.Oldest) list.Oldest = entry;
    }

    static void PushOldest(TList& list, Entry* entry, uint8_t which) {
        Links& links = entry->CacheLinks;
        links.List = which;
        links.Next = nullptr;
        links.Prev = list.Oldest;
        if (list.Oldest) list.Oldest->CacheLinks.Next = entry;
        list.Oldest = entry;
        if (!list.Newest) list.Newest = entry;
    }

    // Moves the entries of Writing that were written from the modified list into the clean one,
    // each at its place in recency: just newer than the nearest older clean entry. An older
    // written entry met on the way is placed first, so a walk only passes entries that stay
    // modified or pinned.
    void Rejoin() {
        for (Entry* entry : Writing) {
            if (entry->Modified) continue;
            Detach(entry);
            entry->CacheLinks.List = kRejoining;
        }
        std::vector<Entry*> waiting;
        for (Entry* entry : Writing) {
            Entry* current = entry;
            while (current && current->CacheLinks.List == kRejoining) {
                Entry* older = current->Older;
                while (older && older->CacheLinks.List != Links::kClean && older->CacheLinks.List != kRejoining)
                    older = older->Older;
                if (older && older->CacheLinks.List == kRejoining) {
                    waiting.push_back(current);
                    current = older;
                    continue;
                }
                PlaceAbove(current, older);
                if (waiting.empty()) break;
                current = waiting.back();
                waiting.pop_back();
            }
        }
        Writing.clear();
    }

    // Links the entry into the clean list just newer than `older` (at the old end for null).
    void PlaceAbove(Entry* entry, Entry* older) {
        if (!older) {
            PushOldest(Clean, entry, Links::kClean);
            return;
        }
        Links& links = entry->CacheLinks;
        links.List = Links::kClean;
        links.Next = older;
        links.Prev = older->CacheLinks.Prev;
        if (links.Prev)
            links.Prev->CacheLinks.Next = entry;
        else
            Clean.Newest = entry;
        older->CacheLinks.Prev = entry;
    }

    static constexpr uint8_t kRejoining = 0xFF;

    TBucketArray Buckets;  // entries by number, chained; a power of two long, at least one per entry
    size_t BucketCount = 0;
    size_t Mask = 0;
    size_t Size = 0;
    size_t Capacity = 0;
    Entry* Newest_ = nullptr;
    Entry* Oldest_ = nullptr;
    TList Clean;
    TList Dirty;
    TList Held;  // pinned entries
    std::vector<Entry*> Writing;
    mutable std::vector<Entry*> Ordered;

public:
    // Drops one pin like Release, but after the last one the entry becomes the least recently
    // used one, the first to go: for an entry its user is done with and will hardly want again.
    void ReleaseAsOldest(Entry* entry) {
        if (entry->PinCount > 0) --entry->PinCount;
        if (entry->PinCount != 0 || entry->CacheLinks.List == Links::kNone) return;
        if (Oldest_ != entry) {
            UnlinkRecency(entry);
            entry->Newer = Oldest_;
            Oldest_->Older = entry;
            Oldest_ = entry;
        }
        Detach(entry);
        if (entry->Modified)
            PushOldest(Dirty, entry, Links::kModified);
        else
            PushOldest(Clean, entry, Links::kClean);
    }
};

// Holds one entry pinned and releases it through its file when it goes out of scope.
template <class File, class Entry, void (File::*ReleaseEntry)(Entry*)>
class TPinnedRef {
public:
    explicit TPinnedRef(File& file) : Owner(file) {}
    ~TPinnedRef() { Reset(nullptr); }
    TPinnedRef(const TPinnedRef&) = delete;
    TPinnedRef& operator=(const TPinnedRef&) = delete;

    // Releases the entry held and holds `entry` (already pinned) instead.
    void Reset(Entry* entry) {
        if (Item) (Owner.*ReleaseEntry)(Item);
        Item = entry;
    }
    // Lets go without releasing: the cache was dropped and the entry is no longer ours.
    void Forget() { Item = nullptr; }
    Entry* Get() const { return Item; }
    Entry* operator->() const { return Item; }
    Entry& operator*() const { return *Item; }

private:
    File& Owner;
    Entry* Item = nullptr;
};

}  // namespace kavori
