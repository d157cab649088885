/*
 * Holds one B-tree page in memory, converts it to and from its stored image, searches it, and
 * grows or shrinks the tree through it. Loaded branch and uncompressed leaf entries stay in an
 * image that copies may share until a change needs the working form: equal-sized slots with key,
 * link, count and two compression bytes. Compressed leaves are decoded at once. InsertKey and
 * DeleteKey climb the cursor's path, so a descent must have filled its level, positions and parent
 * pages first. Pages come from a process-wide reserve and go back to it cleared.
 */
#include "engine/storage/index_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

// Restores the cursor's level when a tree operation leaves, also by an exception.
class TLevelGuard {
public:
    explicit TLevelGuard(TIndexPath& path) : Path(path), Level(path.Level) {}
    ~TLevelGuard() { Path.Level = Level; }
    TLevelGuard(const TLevelGuard&) = delete;
    TLevelGuard& operator=(const TLevelGuard&) = delete;

private:
    TIndexPath& Path;
    int Level;
};

}  // namespace

// ---- TPage: state and entries -------------------------------------------------------------------

TPage::TPage(TIndexFile* owner) : Owner(owner) {}

// ---- The process's reserve of free pages -----------------------------------------------------------

namespace {

struct TReservePolicy : TPoolPolicy<TPage> {
    // A page kept is as a new one, but for its buffer, which stays allocated and zeroed.
    void Pooled(TPage& page) {
        // Clear comes first because it works out the bytes to zero from the entry size, the entry
        // count and the image state, which the following lines reset.
        page.Clear();
        page.ClearPins();
        page.Image.reset();
        page.Owner = nullptr;
        page.PageNo = 0;
        page.KeyLength = 0;
        page.IndexSlot = 0;
        page.Descending = page.Unique = page.NoCount = false;
        page.Compression = kcNone;
        page.Newer = page.Older = nullptr;
        page.CacheLinks = {};
    }
};

using TPageReserve = TObjectPool<TPage, kReservedIndexPages, TReservePolicy, std::mutex>;
// One reserve serves every table of the process, hence the mutex in its type. TPagePoolPolicy
// takes pages from it and hands them back.
TProcessPool<TPageReserve, TPage> gPageReserve;

}  // namespace

void InitIndexPageReserve() {
    gPageReserve.Start();
}

void DoneIndexPageReserve() {
    gPageReserve.Stop();
}

// The reserve can be absent, in which case Get gives null and the count is 0.
size_t ReservedIndexPageCount() {
    TPageReserve* reserve = gPageReserve.Get();
    return reserve != nullptr ? reserve->Count() : 0;
}

// A page from the reserve has lost its owner in TReservePolicy::Pooled, so the pool's own file is
// set on it here. Without it the page could neither find its encryption key nor reach its
// neighbours in tree operations.
TPage* TPagePoolPolicy::Create() {
    TPage* page = gPageReserve.New();
    page->Owner = Owner;
    return page;
}

void TPagePoolPolicy::Destroy(TPage* page) {
    gPageReserve.Release(page);
}

TPage::~TPage() {
    GrowZeroedBuffer(0, kIndexPageSize, Data, Capacity);
}

// Callers go on as if this does not return, so both ways out have to raise. The second serves a
// page without an owner, such as one lying in the reserve.
void TPage::RaiseCorrupt() const {
    if (Owner) Owner->RaiseError(KAVORI_INDEXCORRUPT);
    RaiseEngineError(KAVORI_INDEXCORRUPT);
}

// Zeroes no more than it must. While TailZeroed holds and the entries are in working form,
// everything past them is zero already, so 10 entries of 30 bytes cost 300 bytes instead of the
// whole capacity. With an image in use, Count describes the image and not Data, so the whole
// buffer is zeroed.
void TPage::Clear() {
    if (Data) {
        size_t bytes = static_cast<size_t>(Capacity);
        if (TailZeroed && ImageStride == 0) {
            bytes = std::min(bytes, static_cast<size_t>(std::max(Count, 0)) * static_cast<size_t>(EntrySize()));
        }
        std::memset(Data, 0, bytes);
    }
    // Set before ClearZeroed drops Count to 0: from here on the empty page relies on the whole
    // buffer being zero.
    TailZeroed = true;
    ClearZeroed();
    assert(BufferZeroed());
}

bool TPage::BufferZeroed() const {
    return ImageStride == 0 && (!Data || std::all_of(Data, Data + Capacity, [](uint8_t b) { return b == 0; }));
}

// Resets the page's state without touching the buffer, so the caller must know that the buffer is
// zero already. Page number, owner, key length and the other index settings stay as they are.
void TPage::ClearZeroed() {
    ImageStride = 0;
    Kind = pkRootBranch;
    PackedSize = 0;
    Count = 0;
    PriorPage = 0;
    NextPage = 0;
    Free = false;
    Modified = false;
    HeaderImage.fill(0);
}

// Takes over contents and index settings but not the owner, the pins or the cache links. The
// settings are copied before any buffer is sized, because the entry size and GetMaxKeys depend on
// them. Count stays 0 until the entries are in place.
void TPage::Assign(const TPage& other) {
    ImageStride = 0;
    TailZeroed = false;  // entries are copied over whatever the buffer held
    PageNo = other.PageNo;
    Kind = other.Kind;
    PackedSize = other.PackedSize;
    PriorPage = other.PriorPage;
    NextPage = other.NextPage;
    Free = other.Free;
    KeyLength = other.KeyLength;
    IndexSlot = other.IndexSlot;
    Descending = other.Descending;
    Unique = other.Unique;
    NoCount = other.NoCount;
    Compression = other.Compression;
    HeaderImage = other.HeaderImage;
    Count = 0;
    if (other.ImageStride != 0) {
        // Entries still in their image share it: neither page is unpacked, nothing is copied.
        Image = other.Image;
        ImageStride = other.ImageStride;
    } else if (other.Kind == pkParameter) {
        SetFullBufferSize();
        std::memset(Data, 0, static_cast<size_t>(Capacity));
        if (other.Data) std::memcpy(Data, other.Data, std::min<int32_t>(other.Capacity, kIndexPageSize));
    } else {
        SetBufferSize(other.Count);
        if (other.Count > 0) std::memcpy(Data, other.Data, static_cast<size_t>(other.Count) * EntrySize());
    }
    Count = other.Count;
    Modified = other.Modified;
}

// Makes room for n working entries without changing Count. Entries still in the image are unpacked
// first, so after this call Data can be used directly. It may move the buffer: pointers to entries
// taken earlier are no longer valid.
void TPage::SetBufferSize(int32_t n) {
    Unpack();
    const int32_t bytes = n * EntrySize();
    if (bytes <= Capacity) return;
    // At once to the most entries the page takes and the one an insertion adds before the page
    // splits, where its kind knows that number; else at least doubled. Either way a page filled
    // one entry at a time moves its entries a few times at most.
    const int32_t most = (GetMaxKeys() + 1) * EntrySize();
    // For a compressed leaf GetMaxKeys is 0, so the doubling decides: a capacity of 1000 bytes
    // that needs 1030 asks for 2000.
    GrowZeroedBuffer(std::max({bytes, Capacity * 2, most}), kIndexPageSize, Data, Capacity);
}

void TPage::SetFullBufferSize() {
    Unpack();
    GrowZeroedBuffer(kIndexPageSize, kIndexPageSize, Data, Capacity);
    TailZeroed = false;  // raw bytes follow
}

// Spreads the stored entries over the larger working slots. What the image does not hold, such as
// the compression bytes or a count that is not stored, reads as 0 because the buffer is zeroed
// first. The contents stay the same, so Modified is not set.
void TPage::Unpack() {
    if (ImageStride == 0) return;
    const size_t stored = static_cast<size_t>(ImageStride);
    // Cleared before SetBufferSize, which calls Unpack again: the inner call then returns at once
    // instead of recursing without end.
    ImageStride = 0;
    SetBufferSize(Count);
    if (Data) std::memset(Data, 0, static_cast<size_t>(Capacity));
    TailZeroed = true;
    const uint8_t* in = Image.get() + kPageHeaderSize;
    const size_t size = static_cast<size_t>(EntrySize());
    for (int32_t n = 0; n < Count; ++n, in += stored) std::memcpy(Data + n * size, in, stored);
}

// Shrinking zeroes the entries cut off, which keeps the tail zero. Growing only makes the new
// entries part of the page: the caller fills them, as Split and the merges do. PackedSize is not
// adjusted, so a compressed leaf needs UpdatePackedSize afterwards.
void TPage::SetKeyCount(int32_t n) {
    Unpack();
    if (n == Count) return;
    SetBufferSize(n);
    Count = n;
    const size_t used = static_cast<size_t>(n) * EntrySize();
    if (Data && used < static_cast<size_t>(Capacity)) std::memset(Data + used, 0, Capacity - used);
    Modified = true;
}

// Marks the page modified only when the link really changes, so that setting the same value again
// does not cause a write. SetNextPage and SetPageKind do the same.
void TPage::SetPriorPage(int32_t page) {
    if (PriorPage != page) {
        PriorPage = page;
        Modified = true;
    }
}

void TPage::SetNextPage(int32_t page) {
    if (NextPage != page) {
        NextPage = page;
        Modified = true;
    }
}

void TPage::SetPageKind(uint8_t kind) {
    if (Kind != kind) {
        // The entries leave the image while the old kind still holds, since the kind decides
        // whether an entry has a count and how many entries fit.
        Unpack();
        Kind = kind;
        Modified = true;
    }
}

// A number outside the page's entries is ignored without an error, so callers that depend on the
// entry check the position first. The link lies directly behind the key.
void TPage::SetEntryLink(int32_t n, int32_t link) {
    if (!HoldsEntry(n)) return;
    StoreLE<int32_t>(GetEntry(n) + KeyLength, link);
    Modified = true;
}

// The number of keys below an entry: 1 for a leaf entry, the stored subtree count for a branch
// entry, and 0 where the index keeps no counts.
int32_t TPage::GetEntryCount(int32_t n) const {
    if (IsLeaf()) return 1;
    if (!HoldsEntry(n)) return 0;
    // An image without stored counts holds the next entry there; the working form holds 0.
    if (ImageStride != 0 && ImageStride < KeyLength + 8) return 0;
    return LoadLE<int32_t>(ReadEntry(n) + KeyLength + 4);
}

// Does nothing on leaves and in indexes without counts, so the tree operations can call it without
// asking which kind of page they hold.
void TPage::SetEntryCount(int32_t n, int32_t count) {
    if (!KeepsCounts() || !HoldsEntry(n)) return;
    StoreLE<int32_t>(GetEntry(n) + KeyLength + 4, count);
    Modified = true;
}

int64_t TPage::GetTotalCount() const {
    if (IsLeaf()) return Count;
    int64_t total = 0;
    for (int32_t n = 1; n <= Count; ++n) total += GetEntryCount(n);
    return total;
}

// The keys that lie before entry n within this page. In a branch with the counts 50, 40 and 60,
// entry 3 gives 90; in a leaf, entry 5 gives 4. A descent that adds both gets 94 keys before the
// entry, which makes it key number 95.
int64_t TPage::CountBefore(int32_t n) const {
    if (n <= 1) return 0;
    if (IsLeaf()) return n - 1;
    // Every descent of a counting index sums here: one pass over the counts where they lie, in
    // the image or in the working form, as GetEntryCount reads them one by one.
    int32_t last = std::min(n - 1, Count);
    // Keeps the pass inside the allocated buffer, whatever Count says.
    if (ImageStride == 0) last = std::min(last, Capacity / EntrySize());
    if (Kind == pkParameter || last < 1 || (ImageStride != 0 && ImageStride < KeyLength + 8)) return 0;
    assert(HoldsEntry(last));
    const size_t stride = ImageStride != 0 ? static_cast<size_t>(ImageStride) : static_cast<size_t>(EntrySize());
    const uint8_t* count = ReadEntry(1) + KeyLength + 4;
    int64_t total = 0;
    for (int32_t i = 1; i <= last; ++i, count += stride) total += LoadLE<int32_t>(count);
    return total;
}

// Inserts behind entry `position` and moves `position` to the new entry. With 5 entries and
// position 2, entries 3 to 5 move up and the new one becomes 3; position 0 inserts at the front.
// Link and count start at 0 for the caller to set. The key must not point into this page's buffer,
// which may be moved and is shifted before the key is copied.
void TPage::InsertEntry(const uint8_t* key, int32_t& position) {
    if (position < 0 || position > Count) RaiseCorrupt();
    SetBufferSize(Count + 1);
    const size_t size = static_cast<size_t>(EntrySize());
    uint8_t* slot = Data + static_cast<size_t>(position) * size;
    std::memmove(slot + size, slot, static_cast<size_t>(Count - position) * size);
    std::memset(slot, 0, size);
    std::memcpy(slot, key, KeyLength);
    ++Count;
    ++position;
    Modified = true;
}

// Afterwards `position` names the entry that followed the removed one, or the new last entry when
// the last was removed, or 0 when the page is empty. Clearing the vacated slot keeps the tail
// zero, which Clear relies on.
void TPage::RemoveEntry(int32_t& position) {
    if (position < 1 || position > Count) RaiseCorrupt();
    const size_t size = static_cast<size_t>(EntrySize());
    uint8_t* slot = GetEntry(position);
    std::memmove(slot, slot + size, static_cast<size_t>(Count - position) * size);
    --Count;
    std::memset(Data + static_cast<size_t>(Count) * size, 0, size);
    if (position > Count) position = Count;
    Modified = true;
}

void TPage::SetEntryKey(const uint8_t* key, int32_t n) {
    if (n < 1 || n > Count) RaiseCorrupt();
    uint8_t* entry = GetEntry(n);
    // memmove, since the key may overlap the entry, and a key that is the entry itself needs no
    // copy.
    if (entry != key) std::memmove(entry, key, KeyLength);
    Modified = true;
}

bool TPage::KeepsCounts() const {
    return IsBranch() && !NoCount && IndexSlot != kSysTextSlot;
}

// The most entries a page of fixed-size entries can store. With a 20-byte key a branch entry takes
// 28 bytes with its count and 24 without, a leaf entry 24. A compressed leaf gives 0, because its
// limit is the packed size and not a number of entries; code that compares with this result must
// handle compressed leaves first.
int32_t TPage::GetMaxKeys() const {
    if (IsBranch()) return kPageDataSize / (KeyLength + (KeepsCounts() ? 8 : 4));
    if (Compression == kcNone) return kPageDataSize / (KeyLength + 4);
    return 0;
}

// ---- Leaf compression ------------------------------------------------------------------------------

void TPage::ComputePrefixTrail(int32_t n) {
    const int32_t L = KeyLength;
    uint8_t* key = WorkingEntry(n);
    int32_t p = 0;
    int32_t t = 0;
    if (Compression == kcDupByte || Compression == kcFull) {
        if (n > 1) p = static_cast<int32_t>(CommonPrefixLength(WorkingEntry(n - 1), key, L));
    }
    if (Compression == kcTrailByte) {
        const int32_t span = Unique ? L : L - 4;
        if (span > 0) t = static_cast<int32_t>(TrailingZeroCount(key + span - 1, span));
    } else if (Compression == kcFull) {
        // The zeros are counted only between the shared prefix and the 4-byte record id that ends
        // a non-unique key, so that no byte is left out twice. With a 12-byte non-unique key and p
        // = 3 the span is 5 bytes, key bytes 3 to 7. If the prefix reaches the record id, nothing
        // is left to trim.
        const int32_t span = Unique ? L - p : (L - p <= 4 ? 0 : L - p - 4);
        const int32_t end = Unique ? L : L - 4;
        if (span > 0) t = static_cast<int32_t>(TrailingZeroCount(key + end - 1, span));
    }
    key[L + 8] = static_cast<uint8_t>(p);
    key[L + 9] = static_cast<uint8_t>(t);
}

// One length byte for each of p and t that the mode stores, the remaining key bytes, and the
// 4-byte link. Full compression of a 12-byte key with p = 3 and t = 2 takes 12 - 3 - 2 + 6 = 13
// bytes. It uses the values last computed by ComputePrefixTrail.
int32_t TPage::PackedEntrySize(int32_t n) const {
    const int32_t L = KeyLength;
    switch (Compression) {
        case kcDupByte:
            return L - WorkingEntry(n)[L + 8] + 5;
        case kcTrailByte:
            return L - WorkingEntry(n)[L + 9] + 5;
        case kcFull:
            return L - WorkingEntry(n)[L + 8] - WorkingEntry(n)[L + 9] + 6;
        default:
            return L + 4;
    }
}

void TPage::UpdatePackedSize() {
    if (!IsCompressedLeaf() || Count == 0) {
        PackedSize = 0;
        return;
    }
    Unpack();
    int32_t total = 0;
    for (int32_t n = 1; n <= Count; ++n) {
        ComputePrefixTrail(n);
        total += PackedEntrySize(n);
    }
    // The stored field has 16 bits. The cap hides nothing from IsOverfull, since a capped size is
    // still far above the page's data size.
    PackedSize = static_cast<uint16_t>(std::min<int32_t>(total, 0xFFFF));
}

// Updates PackedSize after InsertEntry without going over the whole page. Only the new entry and
// the one behind it change, because the latter now shares its prefix with a different key. Its old
// size must be subtracted before ComputePrefixTrail overwrites the lengths that size comes from.
void TPage::PackInserted(int32_t n) {
    const bool successor = n < Count;
    int32_t total = PackedSize - (successor ? PackedEntrySize(n + 1) : 0);
    ComputePrefixTrail(n);
    total += PackedEntrySize(n);
    if (successor) {
        ComputePrefixTrail(n + 1);
        total += PackedEntrySize(n + 1);
    }
    PackedSize = static_cast<uint16_t>(std::clamp<int32_t>(total, 0, 0xFFFF));
}

// The counterpart of PackInserted. The sizes of the removed entry and its successor are subtracted
// while their old lengths are still there; after the removal the successor stands at `at` and is
// measured against its new predecessor. If the last entry went, `at` lies past Count and nothing
// is added back.
void TPage::RemovePacked(int32_t& position) {
    const int32_t at = position;
    int32_t total = PackedSize;
    if (at >= 1 && at <= Count) total -= PackedEntrySize(at) + (at < Count ? PackedEntrySize(at + 1) : 0);
    RemoveEntry(position);
    if (at <= Count) {
        ComputePrefixTrail(at);
        total += PackedEntrySize(at);
    }
    PackedSize = Count == 0 ? 0 : static_cast<uint16_t>(std::clamp<int32_t>(total, 0, 0xFFFF));
}

// Compressed leaves are judged by bytes, other pages by entries. A page filled exactly to the
// limit is not overfull, and an insertion may exceed the limit until InsertKey splits the page.
bool TPage::IsOverfull() const {
    if (IsCompressedLeaf()) return PackedSize > kPageDataSize;
    return Count > GetMaxKeys();
}

// ---- Images ----------------------------------------------------------------------------------------

// The settings entries can be packed and unpacked with: a damaged descriptor must not make a
// stored entry longer than its size (an unknown mode) or shorter than nothing (a non-unique key
// without room for its record id and a key byte).
void TPage::CheckSettings() const {
    if (KeyLength < 1 || KeyLength > kMaxKeyLength || Compression > kcFull || (!Unique && KeyLength < 5)) {
        RaiseCorrupt();
    }
}

// Writes the page as its stored form into `image`, which must have room for a full page. A free
// page is stored with no entries and no packed size but keeps its links; a parameter page is
// stored as raw bytes. Entries are checked against the page's end before each copy. Modified is
// cleared here, so the caller has to get the image to the file.
void TPage::SaveToBuffer(uint8_t* image) {
    Unpack();
    if (Kind != pkParameter && !Free && Count > 0) CheckSettings();
    std::memset(image, 0, kIndexPageSize);
    // Recomputed from the keys, so that the prefix and zero lengths used below match the entries
    // as they are now.
    if (IsCompressedLeaf()) UpdatePackedSize();
    const int32_t storedCount = Free ? 0 : Count;
    image[0] = Kind;
    StoreLE<uint16_t>(image + 1, static_cast<uint16_t>(storedCount));
    StoreLE<int32_t>(image + 3, PriorPage);
    StoreLE<int32_t>(image + 7, NextPage);
    StoreLE<uint16_t>(image + 11, Free ? 0 : PackedSize);
    if (Kind == pkParameter && !Free) {
        if (Data) std::memcpy(image + kPageHeaderSize, Data, std::min<int32_t>(Capacity, kPageDataSize));
    } else if (!Free && Count > 0 && IsCompressedLeaf() && PackedSize > kPageDataSize) {
        RaiseCorrupt();
    }
    if (Kind != pkParameter && !Free && Count > 0) {
        const int32_t L = KeyLength;
        int32_t offset = kPageHeaderSize;
        for (int32_t n = 1; n <= Count; ++n) {
            const uint8_t* key = WorkingEntry(n);
            const int32_t p = key[L + 8];
            const int32_t t = key[L + 9];
            uint8_t* out = image + offset;
            int32_t size;
            if (IsBranch()) size = L + (KeepsCounts() ? 8 : 4);
            else size = PackedEntrySize(n);
            if (kIndexPageSize - offset < size) RaiseCorrupt();
            if (IsBranch() || Compression == kcNone) {
                std::memcpy(out, key, L + 4);
                if (IsBranch() && KeepsCounts()) std::memcpy(out + L + 4, key + L + 4, 4);
            } else if (Compression == kcDupByte) {
                *out++ = static_cast<uint8_t>(p);
                std::memcpy(out, key + p, L - p);
                std::memcpy(out + L - p, key + L, 4);
            } else if (Compression == kcTrailByte) {
                *out++ = static_cast<uint8_t>(t);
                if (Unique) {
                    std::memcpy(out, key, L - t);
                    std::memcpy(out + L - t, key + L, 4);
                } else {
                    std::memcpy(out, key, L - t - 4);
                    // These 8 bytes are the record id that ends the key and the link behind it,
                    // adjacent in the working entry, so one copy takes both.
                    std::memcpy(out + L - t - 4, key + L - 4, 8);
                }
            } else {
                *out++ = static_cast<uint8_t>(p);
                *out++ = static_cast<uint8_t>(t);
                // When no more than 4 bytes remain behind the shared prefix, the prefix reaches
                // the record id. The rest of the key is then stored in one piece, and
                // LoadFromBuffer makes the same choice from p alone.
                if (Unique || L - p <= 4) {
                    std::memcpy(out, key + p, L - t - p);
                    std::memcpy(out + L - t - p, key + L, 4);
                } else {
                    std::memcpy(out, key + p, L - t - p - 4);
                    std::memcpy(out + L - t - p - 4, key + L - 4, 8);
                }
            }
            offset += size;
        }
    }
    // Taken before the encryption, so that HeaderImage holds the plain header here as it does
    // after LoadFromBuffer.
    std::memcpy(HeaderImage.data(), image, kPageHeaderSize);
    uint8_t keyLow, keyHigh;
    if (Owner && Owner->EncryptionKey(keyLow, keyHigh)) EncryptBuffer(image, kIndexPageSize, keyLow, keyHigh);
    Modified = false;
}

// Fills the page from a stored image, which is decrypted in place. PageNo, IndexSlot and the index
// settings must be set beforehand, because the link checks and the entry layout use them. Count
// stays 0 until every entry has been accepted, so a damaged image that raises an error leaves a
// page without entries.
void TPage::LoadFromBuffer(uint8_t* image, bool allocating) {
    uint8_t keyLow, keyHigh;
    if (Owner && Owner->EncryptionKey(keyLow, keyHigh)) DecryptBuffer(image, kIndexPageSize, keyLow, keyHigh);
    std::memcpy(HeaderImage.data(), image, kPageHeaderSize);
    const uint8_t kind = image[0];
    const int32_t count = LoadLE<uint16_t>(image + 1);
    const int32_t prior = LoadLE<int32_t>(image + 3);
    const int32_t next = LoadLE<int32_t>(image + 7);
    const int32_t packed = LoadLE<uint16_t>(image + 11);
    const int32_t pageLimit = Owner ? Owner->GetNextPageNo(IndexSlot) : INT32_MAX;
    // 0 stands for no neighbour and is accepted here. Any other link must lie below the next page
    // number, and a page may not link to itself.
    auto validLink = [&](int32_t link) { return link >= 0 && link < pageLimit && link != PageNo; };
    Count = 0;
    Modified = false;
    Free = false;
    if (kind > pkParameter || !validLink(prior) || !validLink(next)) RaiseCorrupt();
    Kind = kind;
    PriorPage = prior;
    NextPage = next;
    PackedSize = static_cast<uint16_t>(packed);
    ImageStride = 0;
    // Entries of fixed size stay in the image; everything else starts from a cleared buffer.
    const bool fixedSize = kind == pkRootBranch || kind == pkBranch || Compression == kcNone;
    if (Data && (allocating || kind == pkParameter || count == 0 || !fixedSize)) {
        std::memset(Data, 0, static_cast<size_t>(Capacity));
        TailZeroed = true;
    } else if (Data) {
        TailZeroed = false;  // the buffer keeps what it held while the entries stay in the image
    }
    if (allocating) {
        // A page taken from a free chain must be one as freed pages are written: a tree page's
        // kind, no entries, no prior page, no packed size and nothing after the header. Anything
        // else is a page in use that a damaged chain reached; it must not be overwritten.
        const uint8_t* data = image + kPageHeaderSize;
        if (kind == pkParameter || count != 0 || prior != 0 || packed != 0 ||
            std::any_of(data, data + kPageDataSize, [](uint8_t b) { return b != 0; })) {
            RaiseCorrupt();
        }
        // NextPage is not part of the test above, since a page on a free chain uses it to reach
        // the next free one.
        Free = true;
        return;
    }
    if (kind == pkParameter) {
        // Raw bytes: the header's entry count means nothing here.
        SetFullBufferSize();
        std::memcpy(Data, image + kPageHeaderSize, kPageDataSize);
        return;
    }
    if (count == 0) {
        Free = true;  // pages in use always hold entries; an empty one is on a free chain
        return;
    }
    CheckSettings();
    const int32_t L = KeyLength;
    const bool branch = kind == pkRootBranch || kind == pkBranch;
    if (branch || Compression == kcNone) {
        const int32_t size = L + (branch ? (KeepsCounts() ? 8 : 4) : 4);
        if (static_cast<int64_t>(count) * size > kPageDataSize) RaiseCorrupt();
        if (branch) {
            const uint8_t* in = image + kPageHeaderSize;
            for (int32_t n = 1; n <= count; ++n, in += size) {
                const int32_t link = LoadLE<int32_t>(in + L);
                // A branch entry must lead to a child, so 0, which is allowed for the neighbour
                // links, is damage here.
                if (!validLink(link) || link == 0) RaiseCorrupt();
            }
        }
        // The entries stay in the image until their working form is needed.
        if (!Image || Image.use_count() > 1) Image = std::make_shared<uint8_t[]>(kIndexPageSize);
        // An image that a copy made by Assign still shares was replaced just above; writing into
        // it would change the entries of that copy.
        std::memcpy(Image.get(), image, kIndexPageSize);
        ImageStride = size;
        Count = count;
        PackedSize = 0;
        return;
    }
    // A compressed leaf page: every entry takes at least 5 bytes.
    if (count > kPageDataSize / 5 || packed > kPageDataSize) RaiseCorrupt();
    SetBufferSize(count);
    // Entries decoded before a damaged one stay behind in the buffer.
    TailZeroed = false;
    int32_t offset = kPageHeaderSize;
    const int32_t limit = kPageHeaderSize + packed;
    for (int32_t n = 1; n <= count; ++n) {
        uint8_t* key = WorkingEntry(n);
        int32_t p = 0;
        int32_t t = 0;
        // Every read of a compressed entry is checked against the packed size the header states,
        // so a wrong length byte cannot lead past the stored entries.
        auto need = [&](int32_t bytes) {
            if (bytes < 0 || limit - offset < bytes) RaiseCorrupt();
        };
        if (Compression == kcDupByte || Compression == kcFull) {
            need(1);
            p = image[offset++];
        }
        if (Compression == kcTrailByte || Compression == kcFull) {
            need(1);
            t = image[offset++];
        }
        // A prefix cannot be longer than the key, and the first entry has no predecessor to take
        // one from.
        if (p > 254 || t > 254 || p > L || (n == 1 && p != 0)) RaiseCorrupt();
        if (p > 0) std::memcpy(key, WorkingEntry(n - 1), p);
        int32_t stored;  // key bytes stored before the record id or the link
        bool separateId;
        if (Compression == kcDupByte) {
            stored = L - p;
            separateId = false;
        } else if (Compression == kcTrailByte) {
            separateId = !Unique;
            stored = Unique ? L - t : L - 4 - t;
        } else {
            separateId = !Unique && L - p > 4;
            stored = separateId ? L - p - t - 4 : L - p - t;
        }
        if (stored < 0) RaiseCorrupt();
        need(stored + (separateId ? 4 : 0) + 4);
        // The t trimmed bytes are not written: they are already 0 in the cleared buffer, which is
        // why it has to be zeroed before decoding.
        std::memcpy(key + p, image + offset, stored);
        offset += stored;
        if (separateId) {
            std::memcpy(key + L - 4, image + offset, 4);
            offset += 4;
        }
        std::memcpy(key + L, image + offset, 4);  // link
        offset += 4;
        key[L + 8] = static_cast<uint8_t>(p);
        key[L + 9] = static_cast<uint8_t>(t);
    }
    // The entries must use up exactly the packed size; bytes left over mean that the count or a
    // length is wrong.
    if (offset != limit) RaiseCorrupt();
    Count = count;
    TailZeroed = true;
}

// ---- Searches ----------------------------------------------------------------------------------------

void TPage::RequireEntries() const {
    if (Count < 1 || Kind == pkParameter || Free || (Data == nullptr && ImageStride == 0)) RaiseCorrupt();
}

namespace {

// Unsigned byte order of two keys of `length` bytes: -1, 0 or 1. Eight bytes at a time, read as
// big-endian numbers so that the first differing byte decides.
inline int CompareKeyImages(const uint8_t* a, const uint8_t* b, size_t length) {
    // memcpy allows the reads at any alignment, as entries follow each other without padding. On a
    // little-endian machine the swap puts the first byte in the highest place: 01 00 against 00 FF
    // must compare as greater, which the unswapped numbers would reverse.
    for (; length >= 8; a += 8, b += 8, length -= 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; length > 0; ++a, ++b, --length) {
        if (*a != *b) return *a < *b ? -1 : 1;
    }
    return 0;
}

}  // namespace

bool TPage::BinarySearch(TIndexCursor& cursor, const uint8_t* key, int32_t& position) {
    // One search; its comparison is chosen once: keys ordered as bytes are compared here, the
    // others by the cursor.
    const auto search = [&](auto compare) {
        int32_t lo = 1;
        int32_t hi = Count;
        while (lo <= hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            const int c = compare(ReadEntry(mid));
            if (c == 0) {
                position = mid;
                return true;
            }
            if (c < 0) lo = mid + 1;
            else hi = mid - 1;
        }
        // Without a match this is the last entry before the key, or 0 if the key comes before all
        // of them. With the entries 10, 20 and 30, key 25 gives 2 and key 5 gives 0.
        position = hi;
        return false;
    };
    const size_t length = KeyLength;
    switch (cursor.KeyOrder()) {
        case TKeyOrder::Bytes:
            return search([&](const uint8_t* entry) { return CompareKeyImages(entry, key, length); });
        case TKeyOrder::BytesDescending:
            return search([&](const uint8_t* entry) { return -CompareKeyImages(entry, key, length); });
        case TKeyOrder::Cursor:
            break;
    }
    return search([&](const uint8_t* entry) { return cursor.CompareKeys(entry, key, KeyLength); });
}

// True only for a match on a leaf: an equal key in a branch is just the first key of a child, and
// the descent has to go on. A key below the first entry gets position 1, so that a branch always
// yields a child to follow.
bool TPage::FindKey(TIndexCursor& cursor, const uint8_t* key, int32_t& position) {
    RequireEntries();
    if (BinarySearch(cursor, key, position)) return IsLeaf();
    position = std::max(position, 1);
    return false;
}

void TPage::SearchKey(TIndexCursor& cursor, const uint8_t* key, int32_t& position) {
    RequireEntries();
    if (!BinarySearch(cursor, key, position)) position = std::max(position, 1);
}

// Unlike the other searches this may leave position 0, which InsertEntry takes as the place in
// front of the first entry.
void TPage::SearchKeyOrBefore(TIndexCursor& cursor, const uint8_t* key, int32_t& position) {
    RequireEntries();
    BinarySearch(cursor, key, position);
}

// Adds the keys before the entry reached to `count`, so calling it on each page of a descent
// builds up the key's place in the index. With `after`, a leaf without a match gives the next
// entry, but no further than its last: a key beyond the whole leaf still gets Count, an entry that
// lies before the key.
bool TPage::FindKeyCounting(TIndexCursor& cursor, const uint8_t* key, bool after, int32_t& position,
                            int64_t& count) {
    RequireEntries();
    bool found = BinarySearch(cursor, key, position);
    if (!found) {
        if (IsLeaf() && after) position = std::min(position + 1, Count);
        else position = std::max(position, 1);
    }
    count += CountBefore(position);
    return found;
}

// Only a leaf steps forward to the entry after the key. A branch stays at the entry at or before
// it, because the child there covers the range in which the key would lie. On a leaf that ends
// before the key the last entry is taken.
void TPage::SeekAtOrAfter(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position) {
    RequireEntries();
    if (!BinarySearch(cursor, key, position)) {
        if (IsLeaf()) position = std::min(position + 1, Count);
        else position = std::max(position, 1);
    }
    count += CountBefore(position);
}

void TPage::SeekAtOrBefore(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position) {
    RequireEntries();
    if (!BinarySearch(cursor, key, position)) position = std::max(position, 1);
    count += CountBefore(position);
}

void TPage::SeekAtOrAfterForRange(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position) {
    SeekAtOrAfter(cursor, count, key, position);
}

void TPage::SeekAtOrBeforeForRange(TIndexCursor& cursor, int64_t& count, const uint8_t* key, int32_t& position) {
    SeekAtOrBefore(cursor, count, key, position);
}

// Walks the entries one by one instead of halving. When an entry beyond the key or the bound stops
// the walk, it steps back to the entry before, except that a leaf with `stopAtGreater` stays on
// the first greater entry. If every entry lies before the key, position ends at the last one.
bool TPage::ScanToKeyCounting(TIndexCursor& cursor, const uint8_t* key, bool stopAtGreater, int32_t& position,
                              int64_t& count, const uint8_t* upperBound) {
    RequireEntries();
    // The count always stays the number of keys before the position reached.
    position = 1;
    for (;;) {
        const uint8_t* entry = ReadEntry(position);
        if (upperBound && cursor.CompareKeys(entry, upperBound, KeyLength) > 0) break;
        const int c = cursor.CompareKeys(entry, key, KeyLength);
        if (c == 0) return IsLeaf();
        if (c > 0) {
            if (IsLeaf() && stopAtGreater) return false;
            break;
        }
        if (position == Count) return false;
        count += GetEntryCount(position);
        ++position;
    }
    if (position > 1) {
        --position;
        count -= GetEntryCount(position);
    }
    return false;
}

void TPage::FirstPosition(int32_t& position, int64_t& count) {
    position = 1;
    count = 1;
}

// Adds to `count` the keys before the last entry, so a descent along the last entries sums the
// keys before the index's last key. An empty page gives position 0 and adds nothing.
void TPage::LastPosition(int64_t& count, int32_t& position) {
    if (Kind == pkParameter) RaiseCorrupt();
    position = Count;
    count += CountBefore(Count);
}

// ---- Walkers over record numbers ------------------------------------------------------------------

int32_t TPage::CountSequentialLinks(int32_t limit, bool forward, int32_t position) {
    RequireEntries();
    if (position < 1 || position > Count) RaiseCorrupt();
    int32_t n = 1;
    int32_t at = position;
    while (n < limit) {
        const int32_t next = forward ? at + 1 : at - 1;
        if (next < 1 || next > Count) break;
        const int64_t expected = static_cast<int64_t>(GetEntryLink(at)) + (forward ? 1 : -1);
        if (GetEntryLink(next) != expected) break;
        at = next;
        ++n;
    }
    return n;
}

// Moves `count` in step with `position`, so that it keeps naming the same key. When no further
// entry is in the bitmap, position ends at Count + 1 and the walk can go on in the next page;
// PriorInBitmap ends at 0 in the same way.
bool TPage::NextInBitmap(int64_t& count, int32_t& position, const TRecordBits& bitmap) {
    if (position < 1) position = 1;
    while (position <= Count) {
        if (bitmap.IsSet(GetEntryLink(position))) return true;
        ++position;
        ++count;
    }
    return false;
}

bool TPage::PriorInBitmap(int64_t& count, int32_t& position, const TRecordBits& bitmap) {
    if (position > Count) position = Count;
    while (position >= 1) {
        if (bitmap.IsSet(GetEntryLink(position))) return true;
        --position;
        --count;
    }
    return false;
}

// False has two meanings that `position` tells apart: up to Count, the entry there lies beyond the
// bound and the range is over; Count + 1 means that only this page is exhausted.
bool TPage::NextInBitmapUpTo(TIndexCursor& cursor, int64_t& count, const TRecordBits& bitmap, const uint8_t* bound,
                             int32_t& position) {
    if (position < 1) position = 1;
    while (position <= Count) {
        if (cursor.CompareKeys(ReadEntry(position), bound, KeyLength) > 0) return false;
        if (bitmap.IsSet(GetEntryLink(position))) return true;
        ++position;
        ++count;
    }
    return false;
}

bool TPage::PriorInBitmapDownTo(TIndexCursor& cursor, int64_t& count, const TRecordBits& bitmap,
                                const uint8_t* bound, int32_t& position) {
    if (position > Count) position = Count;
    while (position >= 1) {
        if (cursor.CompareKeys(ReadEntry(position), bound, KeyLength) < 0) return false;
        if (bitmap.IsSet(GetEntryLink(position))) return true;
        --position;
        --count;
    }
    return false;
}

// True asks the caller to go on with the next page, false means that the bound was passed. The
// last entry is compared first: if it lies within the bound, so does the whole page, and the links
// are set without comparing each key. An empty page does not end the range.
bool TPage::AddRangeToBitmap(TIndexCursor& cursor, const uint8_t* bound, int32_t& position, TRecordBits& bitmap) {
    if (position < 1) position = 1;
    if (Count == 0) return true;
    if (cursor.CompareKeys(ReadEntry(Count), bound, KeyLength) > 0) {
        while (position <= Count) {
            if (cursor.CompareKeys(ReadEntry(position), bound, KeyLength) > 0) return false;
            bitmap.Set(GetEntryLink(position));
            ++position;
        }
        return true;
    }
    for (; position <= Count; ++position) bitmap.Set(GetEntryLink(position));
    return true;
}

// ---- Tree operations -------------------------------------------------------------------------------

void TPage::UpdateParentKey(TIndexCursor& cursor, const uint8_t* key) {
    TIndexPath& path = cursor.Path();
    int level = path.Level;
    int32_t child = PageNo;
    while (level > 1 && path.Position[level] == 1 && path.ParentPage[level] != 0) {
        TPageRef parent(*Owner);
        parent.Fetch(cursor, path.ParentPage[level]);
        --level;
        const int32_t at = path.Position[level];
        if (at < 1 || at > parent->Count || parent->GetEntryLink(at) != child) RaiseCorrupt();
        parent->SetEntryKey(key, at);
        child = parent->PageNo;
    }
}

// Copies `count` working entries of `source` starting at `first` into this page at entry `at`
// (entries already there are overwritten; the caller has set the entry count).
void TPage::SetRange(const TPage& source, int32_t first, int32_t count, int32_t at) {
    if (count <= 0) return;
    std::memmove(GetEntry(at), source.GetEntry(first), static_cast<size_t>(count) * EntrySize());
    Modified = true;
}

// Inserts behind the position the path holds for this level; `count` is the number of keys below
// the link and matters only in branches that keep counts. An overfull page splits, and the new
// page's first key goes into the parent by the same method, which may split in turn. The counts of
// ancestors are not raised here for the added key.
void TPage::InsertKey(TIndexCursor& cursor, const uint8_t* key, int32_t link, int32_t count) {
    TIndexPath& path = cursor.Path();
    const int level = path.Level;
    if (level < 1 || level > kMaxIndexLevels) RaiseCorrupt();
    // A page below the root is only ever reached from its parent.
    const bool wasRoot = IsRoot();
    if (!wasRoot && (level == 1 || path.ParentPage[level] == 0)) RaiseCorrupt();
    const int32_t before = path.Position[level];
    int32_t position = before;
    InsertEntry(key, position);
    path.Position[level] = position;
    SetEntryLink(position, link);
    if (KeepsCounts()) SetEntryCount(position, count);
    if (IsCompressedLeaf()) PackInserted(position);
    else PackedSize = 0;
    UpdateParentKey(cursor, GetEntry(position));
    if (!IsOverfull()) return;

    if (wasRoot && (Owner->GetRootPageNo(cursor.IndexSlot()) != PageNo || level != 1)) {
        // The root cannot split here: take the key out again, so that the page stays writable.
        int32_t at = position;
        if (IsCompressedLeaf()) RemovePacked(at);
        else RemoveEntry(at);
        path.Position[level] = before;
        if (Owner->GetRootPageNo(cursor.IndexSlot()) != PageNo) RaiseCorrupt();
        Owner->RaiseError(KAVORI_TABLEFULL);
    }
    // The new page is held by a TPageRef, so it stays pinned while the parent is fetched and is
    // released if something raises an error.
    TPageRef newPage(*Owner);
    newPage.Alloc(cursor);
    Split(cursor, *newPage);
    // The tree grows at its top, which keeps all leaves at the same depth. The old root keeps its
    // page number as the left child, and a new root gets two entries. InsertEntry advances `at`,
    // so the second entry lands behind the first.
    if (wasRoot) {
        TPageRef root(*Owner);
        root.Alloc(cursor);
        root->SetPageKind(pkRootBranch);
        root->SetPriorPage(0);
        root->SetNextPage(0);
        int32_t at = 0;
        root->InsertEntry(GetEntry(1), at);
        root->SetEntryLink(at, PageNo);
        root->SetEntryCount(at, static_cast<int32_t>(GetTotalCount()));
        root->InsertEntry(newPage->GetEntry(1), at);
        root->SetEntryLink(at, newPage->PageNo);
        root->SetEntryCount(at, static_cast<int32_t>(newPage->GetTotalCount()));
        root->Modified = true;
        Owner->SetRootPageNo(cursor.IndexSlot(), root->PageNo);
        path.Position[1] = 2;
        return;
    }
    TLevelGuard guard(path);
    TPageRef parent(*Owner);
    parent.Fetch(cursor, path.ParentPage[level]);
    path.Level = level - 1;
    const int32_t at = path.Position[level - 1];
    if (at < 1 || at > parent->Count || parent->GetEntryLink(at) != PageNo) RaiseCorrupt();
    // The split moved keys away, so the entry of this page gets its new count before the new
    // page's entry is added behind it. The path still holds `at` for the parent's level, and that
    // is where InsertKey inserts.
    parent->SetEntryCount(at, static_cast<int32_t>(GetTotalCount()));
    parent->InsertKey(cursor, newPage->GetEntry(1), newPage->PageNo, static_cast<int32_t>(newPage->GetTotalCount()));
}

// Moves the upper half to the new page: of 7 entries 4 stay and 3 move. Both pages lose a root
// kind. The parent is left to InsertKey.
void TPage::Split(TIndexCursor& cursor, TPage& newPage) {
    const int32_t n = Count;
    const int32_t moving = n / 2;
    const int32_t keep = n - moving;
    const uint8_t kind = IsBranch() ? pkBranch : pkLeaf;
    newPage.Clear();
    newPage.SetPageKind(kind);
    newPage.SetKeyCount(moving);
    newPage.SetRange(*this, keep + 1, moving, 1);
    // Follows the copy above, because lowering the count zeroes the entries cut off.
    SetKeyCount(keep);
    SetPageKind(kind);
    // Link the new page between this page and its former next page.
    newPage.SetPriorPage(PageNo);
    newPage.SetNextPage(NextPage);
    if (NextPage != 0) {
        TPageRef next(*Owner);
        next.Fetch(cursor, NextPage);
        next->SetPriorPage(newPage.PageNo);
    }
    SetNextPage(newPage.PageNo);
    Modified = true;
    newPage.Modified = true;
    UpdatePackedSize();
    newPage.UpdatePackedSize();
    if (!IsCompressedLeaf()) return;
    // Halves by number can differ widely in packed bytes, so single entries move over the boundary
    // until both sides fit. InsertEntry copies the key alone; the link and count, the 8 bytes
    // behind it, are copied separately before RemovePacked erases the source.
    while (PackedSize > kPageDataSize && Count > 1) {
        int32_t at = 0;
        newPage.InsertEntry(GetEntry(Count), at);
        std::memcpy(newPage.GetEntry(1) + KeyLength, GetEntry(Count) + KeyLength, 8);
        newPage.PackInserted(1);
        int32_t last = Count;
        RemovePacked(last);
    }
    while (newPage.PackedSize > kPageDataSize && newPage.Count > 1) {
        int32_t at = Count;
        InsertEntry(newPage.GetEntry(1), at);
        std::memcpy(GetEntry(Count) + KeyLength, newPage.GetEntry(1) + KeyLength, 8);
        PackInserted(Count);
        int32_t first = 1;
        newPage.RemovePacked(first);
    }
    if (PackedSize > kPageDataSize || newPage.PackedSize > kPageDataSize) RaiseCorrupt();
}

// Shares the entries of both pages evenly, the odd one going to the prior page: 10 and 3 become 7
// and 6. This page's first key changes, and the caller must put it and both counts into the
// parent.
void TPage::BalanceWithPrior(TPage& prior) {
    Unpack();
    prior.Unpack();
    const int32_t total = prior.Count + Count;
    const int32_t priorGets = (total + 1) / 2;
    const size_t size = static_cast<size_t>(EntrySize());
    std::vector<uint8_t> scratch(static_cast<size_t>(total) * size);
    if (prior.Count) std::memcpy(scratch.data(), prior.Data, prior.Count * size);
    if (Count) std::memcpy(scratch.data() + prior.Count * size, Data, Count * size);
    prior.SetKeyCount(priorGets);
    std::memcpy(prior.Data, scratch.data(), priorGets * size);
    SetKeyCount(total - priorGets);
    std::memcpy(Data, scratch.data() + priorGets * size, (total - priorGets) * size);
    prior.Modified = true;
    Modified = true;
    prior.UpdatePackedSize();
    UpdatePackedSize();
}

// The mirror case, with the odd entry going to the next page: 3 and 10 become 6 and 7. Here it is
// the next page's first key that the parent needs anew.
void TPage::BalanceWithNext(TPage& next) {
    Unpack();
    next.Unpack();
    const int32_t total = next.Count + Count;
    const int32_t keep = total / 2;
    const size_t size = static_cast<size_t>(EntrySize());
    std::vector<uint8_t> scratch(static_cast<size_t>(total) * size);
    if (Count) std::memcpy(scratch.data(), Data, Count * size);
    if (next.Count) std::memcpy(scratch.data() + Count * size, next.Data, next.Count * size);
    SetKeyCount(keep);
    if (keep) std::memcpy(Data, scratch.data(), keep * size);
    next.SetKeyCount(total - keep);
    std::memcpy(next.Data, scratch.data() + keep * size, (total - keep) * size);
    next.Modified = true;
    Modified = true;
    next.UpdatePackedSize();
    UpdatePackedSize();
}

// Appends this page's entries to the prior page, closes the chain over the gap and frees this page
// last, when its entries and links are no longer needed. The caller still has to remove its entry
// from the parent.
void TPage::MergeIntoPrior(TIndexCursor& cursor, TPage& prior) {
    const int32_t at = prior.Count + 1;
    prior.SetKeyCount(prior.Count + Count);
    prior.SetRange(*this, 1, Count, at);
    prior.UpdatePackedSize();
    prior.SetNextPage(NextPage);
    if (NextPage != 0) {
        TPageRef next(*Owner);
        next.Fetch(cursor, NextPage);
        next->SetPriorPage(prior.PageNo);
    }
    Owner->FreePage(cursor, *this);
}

void TPage::MergeIntoNext(TIndexCursor& cursor, TPage& next) {
    Unpack();
    next.Unpack();
    const int32_t moving = Count;
    const int32_t old = next.Count;
    next.SetKeyCount(old + moving);
    const size_t size = static_cast<size_t>(EntrySize());
    // The next page's entries move up to make room in front. Its Data is read only after
    // SetKeyCount, which may have moved the buffer. The page gets a new first key, which DeleteKey
    // writes to the parent.
    std::memmove(next.Data + moving * size, next.Data, old * size);
    next.SetRange(*this, 1, moving, 1);
    next.UpdatePackedSize();
    next.SetPriorPage(PriorPage);
    if (PriorPage != 0) {
        TPageRef prior(*Owner);
        prior.Fetch(cursor, PriorPage);
        prior->SetNextPage(next.PageNo);
    }
    Owner->FreePage(cursor, *this);
}

// Removes the entry the path names on this level and repairs the tree upwards, calling itself on
// the parent when a page disappears. Counts are renewed only for pages that were merged or
// balanced; lowering them along the path for the removed key is not done here.
void TPage::DeleteKey(TIndexCursor& cursor) {
    TIndexPath& path = cursor.Path();
    const int level = path.Level;
    if (level < 1 || level > kMaxIndexLevels) RaiseCorrupt();
    const uint8_t slot = cursor.IndexSlot();
    const int32_t parentNo = level > 1 ? path.ParentPage[level] : 0;
    // Without a parent the page must be the index's root, which an emptied page frees.
    if (parentNo == 0 && (!IsRoot() || Owner->GetRootPageNo(slot) != PageNo)) RaiseCorrupt();
    int32_t position = path.Position[level];
    if (IsCompressedLeaf()) {
        RemovePacked(position);
    } else {
        RemoveEntry(position);
        PackedSize = 0;
    }
    path.Position[level] = position;
    // This reaches the parent only if the position is now 1. Removing entry 2 of 2 also leaves
    // position 1 and merely writes the same first key again.
    if (Count > 0) UpdateParentKey(cursor, GetEntry(position));

    // A compressed leaf is neither merged nor balanced, however few entries it holds; it leaves
    // the tree with its last key.
    if (IsCompressedLeaf()) {
        if (Count > 0) return;
        if (parentNo == 0) {
            Owner->FreePage(cursor, *this);
            Owner->SetRootPageNo(slot, 0);
            return;
        }
        // Link the neighbours to each other, free the page and drop its entry from the parent.
        if (PriorPage != 0) {
            TPageRef prior(*Owner);
            prior.Fetch(cursor, PriorPage);
            prior->SetNextPage(NextPage);
        }
        if (NextPage != 0) {
            TPageRef next(*Owner);
            next.Fetch(cursor, NextPage);
            next->SetPriorPage(PriorPage);
        }
        TLevelGuard guard(path);
        TPageRef parent(*Owner);
        parent.Fetch(cursor, parentNo);
        const int32_t at = path.Position[level - 1];
        if (at < 1 || at > parent->Count || parent->GetEntryLink(at) != PageNo) RaiseCorrupt();
        Owner->FreePage(cursor, *this);
        path.Level = level - 1;
        parent->DeleteKey(cursor);
        return;
    }

    // Pages at least half full stay as they are. With room for 170 entries a page is left alone
    // down to 85, and at 84 it looks to a neighbour.
    if (Count >= GetMaxKeys() / 2) return;
    if (parentNo == 0) {
        if (IsLeaf() && Count == 0) {
            Owner->FreePage(cursor, *this);
            Owner->SetRootPageNo(slot, 0);
        } else if (IsBranch() && Count == 1) {
            TPageRef child(*Owner);
            child.Fetch(cursor, GetEntryLink(1));
            Owner->FreePage(cursor, *this);
            child->SetPageKind(child->IsLeaf() ? pkRootLeaf : pkRootBranch);
            child->SetPriorPage(0);
            child->SetNextPage(0);
            Owner->SetRootPageNo(slot, child->PageNo);
        }
        return;
    }

    TLevelGuard guard(path);
    TPageRef parent(*Owner);
    parent.Fetch(cursor, parentNo);
    const int32_t at = path.Position[level - 1];
    if (at < 1 || at > parent->Count || parent->GetEntryLink(at) != PageNo) RaiseCorrupt();
    const int32_t maxKeys = GetMaxKeys();
    // The partner must have the same parent, since the keys and counts to correct lie there. The
    // prior page is preferred; only the first child turns to the next one. The parent's entry and
    // the page's own link must name the same neighbour.
    if (at > 1) {
        if (PriorPage == 0 || parent->GetEntryLink(at - 1) != PriorPage) RaiseCorrupt();
        TPageRef prior(*Owner);
        prior.Fetch(cursor, PriorPage);
        // Merging only below the maximum leaves room for at least one more entry; otherwise the
        // two pages share their entries.
        if (prior->Count + Count < maxKeys) {
            MergeIntoPrior(cursor, *prior);
            parent->SetEntryCount(at - 1, static_cast<int32_t>(prior->GetTotalCount()));
            path.Level = level - 1;
            // The path still holds `at` for the parent's level, so this removes the entry of the
            // page just freed. The parent may in turn become too empty and merge.
            parent->DeleteKey(cursor);
        } else {
            BalanceWithPrior(*prior);
            parent->SetEntryKey(GetEntry(1), at);
            parent->SetEntryCount(at, static_cast<int32_t>(GetTotalCount()));
            parent->SetEntryCount(at - 1, static_cast<int32_t>(prior->GetTotalCount()));
        }
    } else {
        if (NextPage == 0 || at + 1 > parent->Count || parent->GetEntryLink(at + 1) != NextPage) RaiseCorrupt();
        TPageRef next(*Owner);
        next.Fetch(cursor, NextPage);
        if (next->Count + Count < maxKeys) {
            MergeIntoNext(cursor, *next);
            // The merged page now starts with this page's first key. Its entry is corrected while
            // it still stands at `at + 1`; the deletion below then moves it to the front and
            // passes the key further up where needed.
            parent->SetEntryKey(next->GetEntry(1), at + 1);
            parent->SetEntryCount(at + 1, static_cast<int32_t>(next->GetTotalCount()));
            path.Level = level - 1;
            parent->DeleteKey(cursor);
        } else {
            BalanceWithNext(*next);
            parent->SetEntryCount(at, static_cast<int32_t>(GetTotalCount()));
            parent->SetEntryKey(next->GetEntry(1), at + 1);
            parent->SetEntryCount(at + 1, static_cast<int32_t>(next->GetTotalCount()));
        }
    }
}

}  // namespace kavori
