// Sets of record numbers of one table and the process-wide pool they are taken from.
//
// A TRecordsBitmap holds one bit per record, record numbers counting from 1: record n is bit
// (n - 1) mod 32 (bit 0 the least significant) of word (n - 1) div 32. Filters answered from
// indexes build one per condition and combine them; a filtered cursor moves through, counts and
// numbers its records with FindNext, FindPrior, Count and CountBefore.
//
// Invariant: bits of records past the record count are always clear, whatever the operation
// (SetAll, Invert, OrWith, shrinking and regrowing the record count all keep them clear), so a
// bitmap never reports a record the table does not have.
//
// A bitmap set whole over words that are all clear does not write them: its words stay clear
// and a state says they all stand set, until an operation needs them written. The view of a
// table without deleted records is such a bitmap, made and dropped by every cursor opened and
// closed on it; writing, copying and clearing its words cost each small query in proportion to
// the table's size.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/storage/object_pool.h"

namespace kavori {

class TRecordsBitmap {
public:
    TRecordsBitmap() = default;
    ~TRecordsBitmap() = default;
    TRecordsBitmap(const TRecordsBitmap&) = delete;
    TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

    // Grows the buffer to `size` bytes rounded up to a multiple of 256 (new bytes zero); the
    // buffer never shrinks. 0 frees the buffer and empties the bitmap (every count 0).
    void SetBufferSize(int32_t size);
    // Sizes the set for records 1..count. Nothing happens when the count is unchanged. Growing
    // adds clear bits; shrinking clears the bits of the records dropped; 0 frees the buffer.
    // A negative count raises std::invalid_argument.
    void SetRecordCount(int32_t count);
    // No records, as SetRecordCount(0), but a buffer of up to kKeptBufferBytes stays (cleared) for
    // the next sizing: a cursor closed and opened again on its table sizes its bitmaps without
    // allocating and zeroing them anew.
    void Empty();
    static constexpr int32_t kKeptBufferBytes = 64 * 1024;

    int32_t BufferSize() const { return BufferBytes; }
    int32_t RecordCount() const { return RecordsCovered; }
    int32_t BitCount() const { return BitsInUse; }
    int32_t WordCount() const { return WordsInUse; }
    // Steps with every change of the set or its record count: what was derived from the bitmap at
    // one value still holds while the value stays.
    uint64_t Version() const { return ChangeCount; }
    // The words holding the bits (WordCount() of them are in use; nullptr without a buffer).
    const uint32_t* Words() const {
        Materialize();
        return Buffer.empty() ? nullptr : Buffer.data();
    }

    // The record's bit; false for any number outside 1..RecordCount().
    bool IsSet(int32_t recordNo) const;
    // Set or clear one record's bit; a number outside 1..RecordCount() raises std::out_of_range.
    void SetBit(int32_t recordNo);
    void ClearBit(int32_t recordNo);

    // Number of set records.
    int32_t Count() const;
    // Number of set records among 1..n-1 (0 when n <= 1; n past the count counts them all).
    int32_t CountBefore(int32_t recordNo) const;
    // Number of set records among from..to-1 (0 when to <= from), in time of the words between.
    int32_t CountBetween(int32_t from, int32_t to) const;

    // Moves forward from `position` (exclusive) to the `numberSought`-th next set record.
    // Each set record passed makes it the position and adds 1 to `counter`, so a counter
    // started at CountBefore(position) + 1 keeps the logical number of the position. Returns
    // true when that many were found; false otherwise (the position is then the last set
    // record passed, if any). False at once when numberSought < 1 or nothing lies after the
    // position.
    bool FindNext(int32_t& position, int32_t numberSought, int32_t& counter) const;
    // The same backwards; each set record passed lowers `counter` by 1.
    bool FindPrior(int32_t& position, int32_t numberSought, int32_t& counter) const;

    // Word by word combination with a bitmap of the same table. Words the other bitmap lacks
    // count as zero; its bits past this bitmap's record count are ignored.
    void AndWith(const TRecordsBitmap& other);
    void OrWith(const TRecordsBitmap& other);
    // Complements the set within records 1..RecordCount().
    void Invert();
    // Clears every bit.
    void ClearAll();
    // Sets the bits of records 1..RecordCount().
    void SetAll();
    // Becomes a copy of `other` (its record count and its bits).
    void Assign(const TRecordsBitmap& other);

private:
    void CheckRecordNo(int32_t recordNo) const;
    void ClearBitsPastCount();
    // Writes the set bits of a bitmap whose words only stand set.
    void Materialize() const;
    // The bits of the last word in use that lie within the record count (WordsInUse > 0).
    uint32_t LastWordMask() const;
    // Word i of the set as it stands (0 past the words in use).
    uint32_t LogicalWord(int32_t i) const;

    // What the words in use hold: any bits, all clear, or all clear standing for all set.
    enum class TWords : uint8_t { Mixed, Clear, StandSet };
    mutable TWords WordsState = TWords::Clear;

    // Every record of 1..RecordCount() is set (SetAll, kept by the operations that cannot clear
    // a bit): counting needs no word.
    bool AllSet = false;
    // The set records before each run of kRankWords words, counted by the second CountBefore
    // after a change (the first counts the words itself), so that numbering records over and
    // over costs at most one run's words each.
    static constexpr int32_t kRankWords = 64;
    mutable std::vector<int32_t> Ranks;
    mutable bool RanksStale = true;
    mutable bool CountedSinceChange = false;
    uint64_t ChangeCount = 0;
    void Changed() {
        RanksStale = true;
        CountedSinceChange = false;
        ++ChangeCount;
    }

    mutable std::vector<uint32_t> Buffer;  // BufferBytes / 4 words; written late by Materialize
    int32_t BufferBytes = 0;
    int32_t RecordsCovered = 0;
    int32_t BitsInUse = 0;
    int32_t WordsInUse = 0;
};

inline bool TRecordsBitmap::IsSet(int32_t recordNo) const {
    if (recordNo < 1 || recordNo > RecordsCovered) return false;
    if (WordsState == TWords::StandSet) return true;
    const uint32_t bit = static_cast<uint32_t>(recordNo - 1);
    return (Buffer[bit / 32] >> (bit % 32)) & 1u;
}

// The process-wide pool of free bitmaps (up to kCapacity of them), so that activating a filter
// does not allocate a new buffer every time. Its lock is re-entrant for its holder.
class TRecordsBitmapStack {
public:
    static constexpr int kCapacity = 64;

    TRecordsBitmapStack() = default;
    ~TRecordsBitmapStack();
    TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
    TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

    // Frees every pooled bitmap.
    void Clear();
    void Lock() { Pool.Lock(); }
    void Unlock() { Pool.Unlock(); }

    // A bitmap with every bit clear: a pooled one (keeping the buffer and record count of its
    // previous use) or a new empty one. The caller owns it until it is pushed back.
    TRecordsBitmap* Pop();
    // Takes the bitmap back (freed when the pool is full); `bitmap` becomes nullptr. A null
    // `bitmap` is left alone.
    void Push(TRecordsBitmap*& bitmap);

    int PooledCount();

private:
    // A pooled bitmap comes back with every bit clear.
    struct TPolicy : TPoolPolicy<TRecordsBitmap> {
        void Reuse(TRecordsBitmap& bitmap);
    };
    TObjectPool<TRecordsBitmap, kCapacity, TPolicy, std::recursive_mutex> Pool;
};

// Creates the single pool (engine library start-up); a second call does nothing.
void InitRecordsBitmapPool();
// Frees the single pool and every bitmap in it (engine library shut-down).
void DoneRecordsBitmapPool();
// The single pool, or nullptr outside InitRecordsBitmapPool .. DoneRecordsBitmapPool.
TRecordsBitmapStack* RecordsBitmapPool();

// Pop from the single pool. Without a pool a new bitmap is returned.
TRecordsBitmap* NewRecordsBitmap();
// Push to the single pool. Without a pool the bitmap is freed. `bitmap` becomes nullptr.
void ReleaseRecordsBitmap(TRecordsBitmap*& bitmap);

}  // namespace kavori
