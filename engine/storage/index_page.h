// Index pages: the 4096-byte pages of the B-trees in a table's index file.
//
// Page image (little-endian):
//   0  kind (0 root branch, 1 branch, 2 leaf, 3 root leaf, 4 parameter page)
//   1  number of entries (uint16), 0 on a free page
//   3  prior page on the same level (int32), 7 next page (int32; on a free page the next free page)
//   11 packed size of the entries of a compressed leaf page (uint16), else 0
//   13 4083 bytes of packed entries, then zeros
//
// In memory a page keeps its entries in a fixed-size working form, one after another, each
// key length + 10 bytes: the key, the link (child page or record number, int32), the count of keys
// under the child (int32, branch pages that keep counts), the prefix byte P and the trailing byte T
// of the leaf compression. Packing happens only when a page is written, so insertions and removals
// are array operations. Entries of fixed size in the image (branch pages, leaves without
// compression) are unpacked when something first needs their working form; until then searches,
// links and counts are read from the image the page was read from, so a look-up never unpacks a
// page.
//
// Leaf entries are stored by the index's compression mode (L = key length):
//   NONE       key (L), link (4)
//   DUPBYTE    P, key bytes P..L-1, link; the first entry's P is 0
//   TRAILBYTE  T, key bytes 0..L-T-1, link (unique); T, key bytes 0..L-T-5, record id, link (not unique)
//   FULL       P, T, key bytes P..L-T-1, link (unique, or not unique with L - P <= 4);
//              P, T, key bytes P..L-T-5, record id, link (not unique, L - P >= 5)
// Branch entries are key, link and, when the index keeps counts, the count.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/object_pool.h"
#include "engine/storage/pinned_cache.h"

namespace kavori {

class TIndexFile;

constexpr int32_t kIndexPageSize = 4096;
constexpr int32_t kPageHeaderSize = 13;
constexpr int32_t kPageDataSize = kIndexPageSize - kPageHeaderSize;  // 4083
constexpr int32_t kEntryExtraSize = 10;                             // link, count, P, T
constexpr int32_t kMaxKeyLength = 526;                              // 522 bytes of segments + record id
constexpr int kMaxIndexLevels = 64;

// Page kinds.
enum : uint8_t {
    pkRootBranch = 0,
    pkBranch = 1,
    pkLeaf = 2,
    pkRootLeaf = 3,
    pkParameter = 4,
};

// Key compression modes of an index.
enum : uint8_t {
    kcNone = 0,
    kcDupByte = 1,
    kcTrailByte = 2,
    kcFull = 3,
};

// The walk of a cursor from the root of an index to a page: the current level (1 = the root) and,
// per level, the 1-based entry position within the page at that level and the number of that
// page's parent page (0 at the root).
struct TIndexPath {
    int Level = 1;
    std::array<int32_t, kMaxIndexLevels + 2> Position{};
    std::array<int32_t, kMaxIndexLevels + 2> ParentPage{};

    void Clear() {
        Level = 1;
        Position.fill(0);
        ParentPage.fill(0);
    }
};

// How the keys of the cursor's current index are ordered: by the cursor's CompareKeys, or as
// unsigned bytes (reversed when descending), which the page searches then compare themselves.
enum class TKeyOrder : uint8_t { Cursor, Bytes, BytesDescending };

// What the page operations need of the cursor that drives them.
class TIndexCursor {
public:
    virtual ~TIndexCursor() = default;
    // The cursor's current index slot (0 primary, 1-30 secondary, 31, 32 the system indexes).
    virtual uint8_t IndexSlot() const = 0;
    // Compares an entry's key with a search key over `keyLength` bytes: -1 when the entry's key is
    // smaller, 0 when equal, 1 when larger.
    virtual int CompareKeys(const uint8_t* entryKey, const uint8_t* key, uint16_t keyLength) = 0;
    // Bytes or BytesDescending only where CompareKeys orders exactly so.
    virtual TKeyOrder KeyOrder() const { return TKeyOrder::Cursor; }
    // The cursor's read check before a page is read from disk: true when another process changed
    // the table, so that the walk must restart.
    virtual bool TableChanged() = 0;
    virtual TIndexPath& Path() = 0;
};

// A set of record numbers, as the bitmap walkers read and fill it.
class TRecordBits {
public:
    virtual ~TRecordBits() = default;
    virtual bool IsSet(int32_t recordNo) const = 0;
    virtual void Set(int32_t recordNo) = 0;
};

class TPage {
public:
    explicit TPage(TIndexFile* owner = nullptr);
    ~TPage();
    TPage(const TPage&) = delete;
    TPage& operator=(const TPage&) = delete;

    // ---- State and entries ----
    // Entries zeroed; kind 0, no entries, packed size 0, prior and next 0, not free, not modified.
    void Clear();
    // The same for a page whose buffer holds zeros already (its entries are not touched).
    void ClearZeroed();
    // Empties a page that only copies another, as a cursor's copy of its leaf: no entries, as
    // after Clear, but the bytes of the old ones stay in the buffer, where nothing reads past
    // Count. A page of a file is emptied with Clear, so that nothing of it reaches the disk.
    void EmptyCopy() {
        ClearZeroed();
        TailZeroed = false;
    }
    // Whether the whole working buffer holds zeros (and no entries wait in an image).
    bool BufferZeroed() const;
    // Copies number, kind, packed size, entries, links, free flag, index settings and header image.
    void Assign(const TPage& other);
    void SetKeyCount(int32_t n);
    int32_t GetKeyCount() const { return Count; }
    void SetPriorPage(int32_t page);
    void SetNextPage(int32_t page);
    void SetPageKind(uint8_t kind);
    // Working buffer for n entries, or for a whole page image (parameter pages).
    void SetBufferSize(int32_t n);
    void SetFullBufferSize();

    int32_t EntrySize() const { return KeyLength + kEntryExtraSize; }
    // Entry n in its working form (entries still in the page image are unpacked first).
    uint8_t* GetEntry(int32_t n) const {
        if (ImageStride != 0) const_cast<TPage*>(this)->Unpack();
        return Data + static_cast<size_t>(n - 1) * EntrySize();
    }
    // Entry n's key followed by its link and, on a branch page that keeps counts, its count: in
    // the page image while the entries are not unpacked, else the working form. Only for reading.
    const uint8_t* ReadEntry(int32_t n) const {
        if (ImageStride != 0) return Image.get() + kPageHeaderSize + static_cast<size_t>(n - 1) * ImageStride;
        return Data + static_cast<size_t>(n - 1) * EntrySize();
    }
    uint8_t* GetData() const {
        if (ImageStride != 0) const_cast<TPage*>(this)->Unpack();
        return Data;
    }
    // Brings entries still in the page image into their working form.
    void Unpack();
    int32_t GetEntryLink(int32_t n) const;
    void SetEntryLink(int32_t n, int32_t link);
    int32_t GetEntryCount(int32_t n) const;
    void SetEntryCount(int32_t n, int32_t count);
    uint8_t EntryPrefix(int32_t n) const { return GetEntry(n)[KeyLength + 8]; }
    uint8_t EntryTrail(int32_t n) const { return GetEntry(n)[KeyLength + 9]; }
    int64_t GetTotalCount() const;
    int64_t CountBefore(int32_t n) const;
    // Opens a slot after the entry at `position` (0 = before the first), copies the key into it
    // and sets `position` to the new entry's number.
    void InsertEntry(const uint8_t* key, int32_t& position);
    // Removes the entry at `position`; a position beyond the remaining entries becomes the count.
    void RemoveEntry(int32_t& position);
    void SetEntryKey(const uint8_t* key, int32_t n);

    bool IsLeaf() const { return Kind == pkLeaf || Kind == pkRootLeaf; }
    bool IsBranch() const { return Kind == pkRootBranch || Kind == pkBranch; }
    bool IsRoot() const { return Kind == pkRootBranch || Kind == pkRootLeaf; }
    bool KeepsCounts() const;
    bool IsCompressedLeaf() const { return IsLeaf() && Compression != kcNone; }
    // Most entries of the page; 0 for a compressed leaf page, which only the packed size limits.
    int32_t GetMaxKeys() const;
    // Recomputes P and T of every entry of a compressed leaf page and its packed size.
    void UpdatePackedSize();
    bool IsOverfull() const;

    // Unpacks a 4096-byte image (unscrambled in place when the table is encrypted). Raises the
    // corrupt-index error when the image does not describe a sound page of this index.
    void LoadFromBuffer(uint8_t* image, bool allocating);
    // Packs the page into a 4096-byte image, scrambled when the table is encrypted.
    void SaveToBuffer(uint8_t* image);

    void ClearPins() { PinCount = 0; }

    // ---- Searches (entries numbered from 1) ----
    bool FindKey(TIndexCursor& cursor, const uint8_t* key, int32_t& position);
    void SearchKey(TIndexCursor& cursor, const uint8_t* key, int32_t& position);
    void SearchKeyOrBefore(TIndexCursor& cursor, const uint8_t* key, int32_t& position);
    bool FindKeyCounting(TIndexCursor& cursor, const uint8_t* key, bool after, int32_t& position, int64_t& count);
    void SeekAtOrAfter(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position);
    void SeekAtOrBefore(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position);
    void SeekAtOrAfterForRange(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position);
    void SeekAtOrBeforeForRange(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position);
    bool ScanToKeyCounting(TIndexCursor& cursor, const uint8_t* key, bool stopAtGreater, int32_t& position,
                           int64_t& count, const uint8_t* upperBound);
    void FirstPosition(int32_t& position, int64_t& count);
    void LastPosition(int64_t& count, int32_t& position);

    // ---- Walkers over record numbers (leaf pages) ----
    int32_t CountSequentialLinks(int32_t limit, bool forward, int32_t position);
    bool NextInBitmap(int64_t& count, int32_t& position, const TRecordBits& bitmap);
    bool PriorInBitmap(int64_t& count, int32_t& position, const TRecordBits& bitmap);
    bool NextInBitmapUpTo(TIndexCursor& cursor, int64_t& count, const TRecordBits& bitmap, const uint8_t* bound,
                          int32_t& position);
    bool PriorInBitmapDownTo(TIndexCursor& cursor, int64_t& count, const TRecordBits& bitmap, const uint8_t* bound,
                             int32_t& position);
    bool AddRangeToBitmap(TIndexCursor& cursor, const uint8_t* bound, int32_t& position, TRecordBits& bitmap);

    // ---- Tree operations on the page at the cursor's current level ----
    void InsertKey(TIndexCursor& cursor, const uint8_t* key, int32_t link, int32_t count);
    void DeleteKey(TIndexCursor& cursor);
    void UpdateParentKey(TIndexCursor& cursor, const uint8_t* key);
    void Split(TIndexCursor& cursor, TPage& newPage);
    void BalanceWithPrior(TPage& prior);
    void BalanceWithNext(TPage& next);
    void MergeIntoPrior(TIndexCursor& cursor, TPage& prior);
    void MergeIntoNext(TIndexCursor& cursor, TPage& next);

    // ---- Fields ----
    TIndexFile* Owner;
    bool Modified = false;
    uint16_t PinCount = 0;
    int32_t PageNo = 0;
    uint16_t PackedSize = 0;
    int32_t Count = 0;  // number of entries
    // The index's settings, copied when the page is cached.
    uint16_t KeyLength = 0;
    uint8_t IndexSlot = 0;
    bool Descending = false;
    bool Unique = false;
    bool NoCount = false;
    uint8_t Compression = kcNone;
    std::array<uint8_t, kPageHeaderSize> HeaderImage{};
    uint8_t* Data = nullptr;
    int32_t Capacity = 0;
    // The image a page of fixed-size entries was read from, while its entries are not unpacked:
    // ImageStride is then the stored size of one entry (0 once the entries are in Data). An image
    // is never written once loaded, so a copy of the page (Assign) shares it; loading another
    // image into a page whose image is shared takes a new one.
    std::shared_ptr<uint8_t[]> Image;
    int32_t ImageStride = 0;
    int32_t PriorPage = 0;
    int32_t NextPage = 0;
    uint8_t Kind = pkRootBranch;
    bool Free = false;
    // Every byte of Data past the entries (Count of them in the working form) is zero: true from a
    // full clearing on, as long as the page's own entry steps alone write it. Raw parameter bytes,
    // copies and buffers left behind an image end it; Clear then clears the whole buffer.
    bool TailZeroed = true;
    // Links within the index's page cache.
    TPage* Newer = nullptr;
    TPage* Older = nullptr;
    TCacheLinks<TPage> CacheLinks;

private:
    // Entry n's working form, for code that has unpacked the page already.
    uint8_t* WorkingEntry(int32_t n) const {
        assert(ImageStride == 0);
        return Data + static_cast<size_t>(n - 1) * EntrySize();
    }
    // Binary search: true with the equal entry's position, else the position of the last entry
    // below the key (0 when none).
    bool BinarySearch(TIndexCursor& cursor, const uint8_t* key, int32_t& position);
    // True when entry n is one the page and its buffer hold.
    bool HoldsEntry(int32_t n) const;
    void RequireEntries() const;
    void CheckSettings() const;
    [[noreturn]] void RaiseCorrupt() const;
    // Packed size of entry n under the page's compression mode, with its P and T.
    int32_t PackedEntrySize(int32_t n) const;
    void ComputePrefixTrail(int32_t n);
    // Keeps the packed size of a compressed leaf page across one insertion or removal without a
    // walk over the page: only the entry concerned and its successor change their P and T.
    // PackInserted runs after entry n was inserted (its successor still holding its old P and T).
    void PackInserted(int32_t n);
    void RemovePacked(int32_t& position);
    void SetRange(const TPage& source, int32_t first, int32_t count, int32_t at);
};

// Read for every entry a walk passes: kept where the compiler sees them.
inline bool TPage::HoldsEntry(int32_t n) const {
    // A parameter page holds raw bytes, never entries; and no count is trusted beyond the buffer.
    return Kind != pkParameter && n >= 1 && n <= Count &&
           (ImageStride != 0 || static_cast<int64_t>(n) * EntrySize() <= static_cast<int64_t>(Capacity));
}

inline int32_t TPage::GetEntryLink(int32_t n) const {
    if (!HoldsEntry(n)) return 0;
    return LoadLE<int32_t>(ReadEntry(n) + KeyLength);
}

// The pool of free page objects of an index file (at most 4 kept). Its new pages come from the
// process's reserve of free pages, and the pages it does not keep go back there.
class TPagePoolPolicy : public TPoolPolicy<TPage> {
public:
    explicit TPagePoolPolicy(TIndexFile* owner) : Owner(owner) {}
    TPage* Create();
    void Destroy(TPage* page);
    // A page handed out again is cleared and unpinned.
    void Reuse(TPage& page) {
        page.Clear();
        page.ClearPins();
    }
    // One handed out as a cursor's copy of a leaf: Assign sets every entry the copy reads, so its
    // buffer, kilobytes once grown, is not zeroed.
    static void ReuseAsCopy(TPage& page) {
        page.EmptyCopy();
        page.ClearPins();
    }
    void Pooled(TPage& page) {
        page.Newer = page.Older = nullptr;
        page.CacheLinks = {};
    }

private:
    TIndexFile* Owner;
};

using TPagePool = TObjectPool<TPage, 4, TPagePoolPolicy>;

// The process's reserve of free page objects, kept with their buffers between the index files
// that use them. A table's page cache can hold thousands of pages; without the reserve, a table
// closed gives their memory back to the system and the next table's pages are mapped afresh,
// one page fault per page. At most this many pages (16 MiB of buffers) are kept.
constexpr size_t kReservedIndexPages = 4096;
void InitIndexPageReserve();
// Frees the reserve and every page it keeps; pages let go of later are freed at once.
void DoneIndexPageReserve();
// Pages the reserve keeps now (0 without a reserve).
size_t ReservedIndexPageCount();

}  // namespace kavori
