// The index file (.IDX) of a table: a 4096-byte header with the index descriptors and the record
// count, followed by 4096-byte pages holding one B-tree per index (pages: index_page.h).
//
// Header (little-endian):
//   0     change counter (int32), +1 on every header write
//   4     reserved
//   8     format version, 5
//   9     next page number (int32), 1 while the file has no pages
//   13    number of secondary indexes in use (0 to 30)
//   14    33 descriptors of 120 bytes: slot 0 primary, 1-30 secondary, 31 "Sys Deleted", 32 "Sys Text"
//   3974  record count (int32)
//   3978  insertion-order flag
//   3979  modified flag
//   3980  reserved
// Page n (n >= 1) lies at n x 4096.
//
// Byte-range locks beyond any page: a writer locks the 65,536 bytes from 0xFFFEFFFF to 0xFFFFFFFE;
// a reader locks the single byte at 0xFFFFFFFF - s for a random slot s from 1 to 65,535.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/file_layer.h"
#include "engine/storage/index_page.h"
#include "engine/storage/table_context.h"
#include "engine/storage/pinned_cache.h"

namespace kavori {

// ---- Header and descriptor layout -----------------------------------------------------------------

constexpr int32_t kIndexHeaderSize = 4096;
constexpr uint8_t kIndexFileVersion = 5;
constexpr int kIndexSlotCount = 33;
constexpr int kMaxSecondaryIndexes = 30;
constexpr int kMaxIndexKeyFields = 16;
constexpr int kMaxKeySegmentBytes = 522;
constexpr uint8_t kSysDeletedSlot = 31;
constexpr uint8_t kSysTextSlot = 32;

constexpr size_t kIdxChangeCounterOfs = 0;
constexpr size_t kIdxVersionOfs = 8;
constexpr size_t kIdxNextPageOfs = 9;
constexpr size_t kIdxIndexCountOfs = 13;
constexpr size_t kIdxDescriptorsOfs = 14;
constexpr size_t kIdxRecordCountOfs = 3974;
constexpr size_t kIdxInsertionOrderOfs = 3978;
constexpr size_t kIdxModifiedOfs = 3979;

constexpr size_t kIndexDescSize = 120;
constexpr size_t kIdxDescNameOfs = 0;  // length byte + up to 30 characters
constexpr size_t kIdxDescKeyLengthOfs = 31;
constexpr size_t kIdxDescDescendingOfs = 33;
constexpr size_t kIdxDescCaseInsensitiveOfs = 34;
constexpr size_t kIdxDescUniqueOfs = 35;
constexpr size_t kIdxDescCompressionOfs = 36;
constexpr size_t kIdxDescFieldCountOfs = 37;
constexpr size_t kIdxDescFieldDescendingOfs = 38;  // 16 bytes
constexpr size_t kIdxDescFieldNumbersOfs = 54;     // 16 x uint16
constexpr size_t kIdxDescRootPageOfs = 86;
constexpr size_t kIdxDescFirstFreeOfs = 90;
constexpr size_t kIdxDescWorkFlagOfs = 94;
constexpr size_t kIdxDescParamPageOfs = 96;
constexpr size_t kIdxDescNoCountOfs = 100;
constexpr size_t kIdxDescTemporaryOfs = 101;
constexpr size_t kIdxDescReservedOfs = 102;  // 18 bytes

constexpr int64_t kIndexWriteLockOffset = 4294901759LL;  // 0xFFFEFFFF
constexpr int64_t kIndexWriteLockLength = 65536;
constexpr int64_t kIndexReadLockTop = 4294967295LL;  // 0xFFFFFFFF: slot s locks this byte - s
constexpr int32_t kMaxIndexPageNo = 2000000000;
constexpr int64_t kMaxIndexFileBytes = 4000000000LL;

using TIndexDescImage = std::array<uint8_t, kIndexDescSize>;

// Accessors of a 120-byte descriptor image.
std::string IndexDescName(const uint8_t* desc);
// Stores the name (length byte + up to 30 bytes); a longer name raises the invalid-name error.
void SetIndexDescName(uint8_t* desc, std::string_view name);
uint16_t IndexDescKeyLength(const uint8_t* desc);
uint8_t IndexDescFieldCount(const uint8_t* desc);
uint16_t IndexDescField(const uint8_t* desc, int i);  // i from 0 to 15
int32_t IndexDescInt(const uint8_t* desc, size_t offset);
void SetIndexDescInt(uint8_t* desc, size_t offset, int32_t value);
void SetIndexDescWord(uint8_t* desc, size_t offset, uint16_t value);

class TPageRef;

// How a descent picks the entry of each page on its way from the root to a leaf.
enum class TLeafSearch : uint8_t {
    First,       // the first entry (no key)
    Last,        // the last entry (no key)
    AtOrBefore,  // the last entry at or before the key: where an insertion goes
    Exact,       // the entry equal to the key, else the one before it (the first at least)
    AtOrAfter,   // the first entry at or after the key
    // As the page's range seeks place a range's ends, counting the keys that lie before the
    // entry reached (the counting descents of key ranges):
    RangeStart,  // at or after the key
    RangeEnd,    // at or before the key
};

// How a descent ended.
enum class TDescent : uint8_t {
    Done,     // the key was found, added or removed
    Missing,  // the key is not in the index, or the index is empty
    Changed,  // another process changed the table before a page could be read: start again
};

class TIndexFile : public TFileHandler {
public:
    explicit TIndexFile(TTableContext& table);
    ~TIndexFile() override;

    // ---- Lifecycle and header ----
    void Open() override;
    // The open of a table under repair takes the file as it finds it (see Open).
    void SetRepairOpen(bool on) { RepairOpen = on; }
    void Close() override;
    void CreateFile() override;
    void ReadHeader();
    void GetStoredHeader(uint8_t* destination) const;
    bool WriteHeader(bool force);
    void MarkHeaderChanged();
    bool HeaderChanged();
    // The stored change counter, read from the file's mapped start without a system call, is the
    // one held; false also when the start cannot be read that way.
    bool StoredCounterIsCurrent();
    void CheckVersion();
    // The descriptors, page numbers and the file's length against the header's page count; the
    // table calls it on its first open, under its read lock.
    void CheckHeader();
    void Empty();

    int32_t GetChangeCounter() const;
    int32_t GetRecordCount() const;
    int32_t GetIndexCount() const;
    bool IsInsertionOrdered() const;
    bool IsModified() const;
    void IncRecordCount();
    void DecRecordCount();
    void SetRecordCount(int32_t count);
    void SetIndexCount(int32_t count);
    void SetInsertionOrdered(bool flag);
    int32_t GetRootPageNo(uint8_t slot) const;
    void SetRootPageNo(uint8_t slot, int32_t page);
    int32_t GetParamPageNo(uint8_t slot) const;
    void SetParamPageNo(uint8_t slot, int32_t page);
    int32_t GetFirstFreePage(uint8_t slot) const;
    void SetFirstFreePage(uint8_t slot, int32_t page);
    int32_t GetNextPageNo(uint8_t slot) const;
    void SetNextPageNo(uint8_t slot, int32_t n);
    int32_t GetPageCount() const;
    bool IsValidPageNo(int32_t n) const;
    bool IsTemporaryIndex(uint8_t slot) const;
    const uint8_t* Header() const { return HeaderData.data(); }
    uint8_t* Descriptor(uint8_t slot) { return HeaderData.data() + kIdxDescriptorsOfs + slot * kIndexDescSize; }
    const uint8_t* Descriptor(uint8_t slot) const {
        return HeaderData.data() + kIdxDescriptorsOfs + slot * kIndexDescSize;
    }

    // ---- Descriptors ----
    void GetIndexDesc(uint8_t slot, uint8_t* destination) const;
    void GetIndexKeyFields(uint8_t slot, uint8_t* destination) const;
    void SetIndexDesc(uint8_t slot, const uint8_t* definition);
    void SetPrimaryIndexDesc(const uint8_t* definition);
    void AddIndexDesc(const uint8_t* definition);
    void DeleteIndexDesc(uint8_t slot, bool remove);
    void RenameIndexDesc(uint8_t slot, const uint8_t* definition);
    static void ClearIndexDesc(uint8_t* descriptor);
    void DropTemporaryIndexes();
    bool IndexExists(std::string_view name) const;
    // The slot of the primary (the empty name) or secondary index of that name, trimmed and
    // compared without regard to case; -1 when none has it.
    int FindIndex(std::string_view name) const;

    // ---- Pages ----
    bool GetPage(TIndexCursor& cursor, int32_t pageNo, bool allocating, TPage*& page);
    void ReleasePage(TPage* page);
    // A page for a cursor's copy of a leaf, without entries; its buffer is not zeroed.
    TPage* TakePage();
    void ReturnPage(TPage*& page);
    void AllocPage(TIndexCursor& cursor, TPage*& page);
    void FreePage(TIndexCursor& cursor, TPage& page);
    bool GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed);
    bool GetParamPage(TIndexCursor& cursor, TPage*& page, bool& changed);
    bool WritePages(bool temporary);
    void ClearCache(bool temporary);
    void TrimCache();
    bool DropOldestPage(uint8_t slot);
    // Pages per index cache and the number of pages cached for a slot.
    int32_t CacheLimit() const;
    size_t CachedPageCount(uint8_t slot) const { return Caches[slot] ? Caches[slot]->Pages.Count() : 0; }
    // Whether the header or a cached page of any index holds a change not written yet.
    bool HasUnwrittenChanges() const;
    size_t PooledPageCount() { return Pool.Count(); }

    // ---- Descents: the walks of the cursor layer from the root of the cursor's index ----
    // Each fills the cursor's path, its level ending at the leaf reached. The pages of the last
    // path of every index stay cached, beyond the cache's limit, until the next descent of that
    // index takes another path or the pages are written or trimmed.
    //
    // Goes down to the leaf for `key`. Done with the leaf pinned (for ReleasePage) and the entry's
    // position in it; Missing when the index is empty. With `keysBefore` (which the range searches
    // need) it receives the number of the index's keys that lie before the entry reached, so the
    // entry's 1-based key number is one more.
    TDescent FindLeaf(TIndexCursor& cursor, const uint8_t* key, TLeafSearch search, TPage*& leaf,
                      int32_t& position, int64_t* keysBefore = nullptr);
    // Goes down to the entry with the 1-based key number `keyNumber` (clamped to the index's
    // keys) by the key counts of the branch pages; `keysBefore` receives its number minus one.
    TDescent FindLeafAt(TIndexCursor& cursor, int64_t keyNumber, TPage*& leaf, int32_t& position,
                        int64_t& keysBefore);
    // Holds in `leaf` the next (`forward`) or prior leaf of `from` in the chain: Missing at the
    // chain's end, `leaf` unchanged. `visited` counts the leaves one walk has fetched; a chain
    // longer than the file, or leading off the leaf level, is a damaged index.
    TDescent StepLeaf(TIndexCursor& cursor, const TPage& from, bool forward, TPageRef& leaf, int32_t& visited);
    // Done with the link of the entry equal to `key` when it is there.
    TDescent FindKey(TIndexCursor& cursor, const uint8_t* key, int32_t* link = nullptr);
    // Adds `key` with `link`: the counts along the path raised, the entry inserted after the
    // leaf's entry at or before the key. An empty index gets a root leaf.
    TDescent AddKey(TIndexCursor& cursor, const uint8_t* key, int32_t link);
    // Removes the entry equal to `key`, the counts along the path lowered; Missing when the key
    // is not there (nothing changes then).
    TDescent DeleteKey(TIndexCursor& cursor, const uint8_t* key);
    // The link of the index's last key; Missing when the index is empty.
    TDescent LastKeyLink(TIndexCursor& cursor, int32_t& link);
    // Visits the keys from the first at or after `from` (null: from the first key) in order along
    // the leaves while `visit(key, link)` returns true. A leaf chain longer than the file or
    // leading off the leaf level is a damaged index.
    template <class Visit>
    TDescent WalkKeys(TIndexCursor& cursor, const uint8_t* from, Visit&& visit);
    // Returns every page of the cursor's index to the index's free chain, the children of a branch
    // page first to last and before the page itself, and leaves the index empty (root 0). The tree
    // is walked before anything is freed: a page reached twice, a page that is not a tree page of
    // its level, a link outside the file or a tree deeper than 64 levels is a damaged index (8965),
    // and nothing is freed then.
    void FreeTree(TIndexCursor& cursor);

    // ---- Verification and repair (built into the rebuild program only) ----
    // Checks the header and the index descriptors against the table's fields, logging one line per
    // finding; in repair mode fixes the held header (written when the table closes) and deletes
    // the indexes that cannot be kept. True when nothing was found.
    bool VerifyOrRepair(const TVerifyLog& log, bool verifyOnly);

    // ---- Remote tables: the header comes from the server's replies ----
    // Takes a 4096-byte header image; any other length is a corrupt header.
    void ReadRemoteHeader(const uint8_t* image, size_t length);
    void ReadRemoteRecordCount(int32_t count);

    // ---- Locks (true when granted) ----
    bool WriteLock();
    bool WriteUnlock();
    bool ReadLock(int32_t& slot);
    bool ReadUnlock(int32_t slot);

    // ---- Helpers for pages ----
    [[noreturn]] void RaiseError(uint16_t code, std::string_view index = {}, std::string_view field = {}) const;
    bool EncryptionKey(uint8_t& keyLow, uint8_t& keyHigh) const {
        const std::optional<TScramblerKey> key = Table.EncryptionKey();
        keyLow = key ? key->Low : 0;
        keyHigh = key ? key->High : 0;
        return key.has_value();
    }

    // Attempts of a refused lock, the wait between them and how it is spent; the source of the
    // random reader slots. Tests shorten or replace them.
    int32_t LockRetryCount = 32767;
    int32_t LockRetryWaitMs = 3;
    std::function<void(int32_t)> SleepProc;
    std::function<uint32_t()> RandomSource;

    TTableContext& Table;

private:
    // The header as stored (decrypted), read under the access lock.
    std::array<uint8_t, kIndexHeaderSize> ReadStoredHeader(bool allowShort = false);
    // The first `count` bytes of the stored header, decrypted (the scrambling runs from its first
    // byte on), read under the access lock.
    void ReadStoredHeaderStart(uint8_t* image, int32_t count, bool allowShort);
    void ReadHeaderForRepair();
    using TPageCache = TPinnedCache<TPage, &TPage::PageNo>;
    // The cached pages of one index and the pages of its last descent, each held by one pin.
    struct TSlotCache {
        TPageCache Pages;
        std::array<TPage*, kMaxIndexLevels> Path{};
        int PathLength = 0;
    };

    int32_t HeaderInt(size_t offset) const;
    void SetHeaderInt(size_t offset, int32_t value);
    void SetModified();
    void CheckHeaderBounds(const uint8_t* image) const;
    TFileHandler& FileOf(uint8_t slot);
    void ReadPage(uint8_t slot, int32_t pageNo, uint8_t* buffer);
    // Brings the leaves that follow `from` in the walk's direction into the cache, unpinned, up
    // to the first one cached already: a leaf walk that just passed the read check of its
    // operation reads them under that same check, as a record read-ahead does.
    void ReadAheadLeaves(uint8_t slot, const TPage& from, bool forward);
    // A cache entry for the page; with `cleared` it comes as TPage::Clear leaves it.
    TPage* MakeCacheEntry(uint8_t slot, int32_t pageNo, bool cleared = false);
    TPage* ReuseCachedPage(uint8_t slot);
    void ApplySettings(uint8_t slot, TPage& page) const;
    bool CachedByAnotherIndex(uint8_t slot, int32_t n) const;
    // The slot's cache, made on its first use: most tables use a few of the slots.
    TSlotCache& SlotCache(uint8_t slot);
    static std::unique_ptr<TSlotCache> NewSlotCache(size_t limit);
    void SetCacheSlot(uint8_t slot);
    void ClearSlotCache(uint8_t slot);
    void GiveBackPages(TSlotCache& cache);
    bool WriteBack(bool temporary);
    void HoldOnPath(uint8_t slot, int level, TPage* page);
    void CutPath(uint8_t slot, int length);
    static void LeavePath(TSlotCache& cache, TPage* page);
    TDescent FindExactEntry(TIndexCursor& cursor, const uint8_t* key, TPageRef& leaf, int32_t& position);
    // When the pages held for the index's last descent are the path to its last leaf and `key`
    // lies above that leaf's last key: the leaf, pinned, with the cursor's path filled as a
    // descent for the key fills it (the last entry of every page). Else null.
    TPage* RightmostLeafAbove(TIndexCursor& cursor, const uint8_t* key);
    void ChangeCountsOnPath(TIndexCursor& cursor, int32_t delta);
    // The steps of a walk: the leaf and entry it starts at, and the next leaf of the chain.
    TDescent StartWalk(TIndexCursor& cursor, const uint8_t* from, TPage*& leaf, int32_t& position);
    // The descent of FindLeaf and FindLeafAt: `choose(page, isLeaf, position)` picks the entry
    // taken on each page.
    template <class Choose>
    TDescent Descend(TIndexCursor& cursor, TPage*& leaf, int32_t& position, Choose&& choose);
    void DropPaths(bool temporary);
    void CheckKeyFields(uint8_t slot, bool textIndex);
    void CompactDescriptors(uint8_t* header, bool moveCaches);
    void RestoreTemporaryDescriptors(const uint8_t* previous);
    void DeleteTemporaryFile();
    std::string SlotIndexName(uint8_t slot) const;

    std::array<uint8_t, kIndexHeaderSize> HeaderData{};
    bool RepairOpen = false;
    // Set by a repair open when the file did not hold exactly the header's pages.
    bool PagesOffFile = false;
    std::vector<uint8_t> ReadBuffer;
    std::vector<uint8_t> WriteBuffer;
    TPagePool Pool;
    // Pages lent to cursors as copies of their leaves (TakePage): a copy's buffer holds what it
    // copied past its entries, so copies are kept apart from the pages the caches clear.
    TPagePool CopyPool;
    // Null for a slot whose cache was not needed yet: it is empty, with the limit below.
    std::array<std::unique_ptr<TSlotCache>, kIndexSlotCount> Caches;
    size_t SlotCacheLimit = 0;
    std::unique_ptr<TFileHandler> TempFile;
    int32_t TempNextPageNo = 1;
};

// A page held pinned for a tree operation, released on every way out.
class TPageRef : public TPinnedRef<TIndexFile, TPage, &TIndexFile::ReleasePage> {
public:
    explicit TPageRef(TIndexFile& file) : TPinnedRef(file), File(file) {}
    // Holds page n of the cursor's index; a page that cannot be had is a damaged tree, and tree
    // operations only ever reach tree pages.
    void Fetch(TIndexCursor& cursor, int32_t n);
    // The same; false when another process changed the table before the page could be read.
    bool FetchUnlessChanged(TIndexCursor& cursor, int32_t n);
    void Alloc(TIndexCursor& cursor);

private:
    TIndexFile& File;
};

template <class Visit>
TDescent TIndexFile::WalkKeys(TIndexCursor& cursor, const uint8_t* from, Visit&& visit) {
    TPageRef leaf(*this);
    TPage* page = nullptr;
    int32_t position = 0;
    TDescent result = StartWalk(cursor, from, page, position);
    leaf.Reset(page);
    int32_t visited = 1;
    while (result == TDescent::Done) {
        for (; position <= leaf->Count; ++position) {
            if (!visit(leaf->ReadEntry(position), leaf->GetEntryLink(position))) return TDescent::Done;
        }
        result = StepLeaf(cursor, *leaf, true, leaf, visited);
        if (result == TDescent::Missing) return TDescent::Done;  // the chain's end
        position = 1;
    }
    return result;
}

}  // namespace kavori
