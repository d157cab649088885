#include "engine/core/records_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

namespace kavori {

namespace {

constexpr int32_t kBufferBlock = 256;  // buffers grow in steps of this many bytes
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Mask of the bits of records 1..n within one word (n in 0..32).
constexpr uint32_t LowBits(int n) { return n >= 32 ? kAllOnes : ((uint32_t{1} << n) - 1); }

// Functions that count the set bits of words in their loops come in two builds: one with the
// processor's population count instruction where it has one (chosen once, when the program
// loads), one counting by arithmetic otherwise.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVORI_BIT_COUNTING __attribute__((target_clones("popcnt", "default")))
#else
#define KAVORI_BIT_COUNTING
#endif

// The set bits of `count` words.
KAVORI_BIT_COUNTING
int32_t CountWordBits(const uint32_t* words, int32_t count) {
    int32_t total = 0;
    int32_t i = 0;
    for (; i + 1 < count; i += 2) {
        total += std::popcount(uint64_t{words[i]} | uint64_t{words[i + 1]} << 32);
    }
    if (i < count) total += std::popcount(words[i]);
    return total;
}

// Whole words whose set bits cannot complete a search are passed with one population count;
// only the word holding the sought record is walked bit by bit. Every set record passed becomes
// the position, so the position and the counter stay in step even when a search fails.
KAVORI_BIT_COUNTING
bool FindNextSet(const uint32_t* words, int32_t wordsInUse, int32_t recordsCovered, int32_t& position,
                 int32_t numberSought, int32_t& counter) {
    if (numberSought < 1) return false;
    const int32_t first = std::max(position, 0);
    if (first >= recordsCovered) return false;  // no record after the position
    int32_t found = 0;
    int32_t w = first / 32;  // record first + 1 is bit first % 32 of word first / 32
    uint32_t mask = ~LowBits(first % 32);
    for (; w < wordsInUse; ++w, mask = kAllOnes) {
        uint32_t word = words[w] & mask;
        if (word == 0) continue;
        if (found + 1 == numberSought) {
            // The lowest set bit is the one sought.
            ++counter;
            position = w * 32 + std::countr_zero(word) + 1;
            return true;
        }
        const int bits = std::popcount(word);
        if (found + bits < numberSought) {
            found += bits;
            counter += bits;
            position = w * 32 + (31 - std::countl_zero(word)) + 1;
            continue;
        }
        for (;;) {
            const int b = std::countr_zero(word);
            word &= word - 1;
            ++found;
            ++counter;
            if (found == numberSought) {
                position = w * 32 + b + 1;
                return true;
            }
        }
    }
    return false;
}

KAVORI_BIT_COUNTING
bool FindPriorSet(const uint32_t* words, int32_t recordsCovered, int32_t& position, int32_t numberSought,
                  int32_t& counter) {
    if (numberSought < 1) return false;
    const int64_t r = std::min<int64_t>(position, int64_t{recordsCovered} + 1) - 1;  // first record to test
    if (r < 1) return false;
    int32_t found = 0;
    int32_t w = static_cast<int32_t>((r - 1) / 32);
    uint32_t mask = LowBits(static_cast<int>((r - 1) % 32) + 1);
    for (; w >= 0; --w, mask = kAllOnes) {
        uint32_t word = words[w] & mask;
        if (word == 0) continue;
        const int bits = std::popcount(word);
        if (found + bits < numberSought) {
            found += bits;
            counter -= bits;
            position = w * 32 + std::countr_zero(word) + 1;
            continue;
        }
        for (;;) {
            const int b = 31 - std::countl_zero(word);
            word &= ~(uint32_t{1} << b);
            ++found;
            --counter;
            if (found == numberSought) {
                position = w * 32 + b + 1;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRecordsBitmap

void TRecordsBitmap::SetBufferSize(int32_t size) {
    if (size < 0) throw std::invalid_argument("negative bitmap buffer size " + std::to_string(size));
    if (size == 0) {
        Changed();
        AllSet = false;
        WordsState = TWords::Clear;
        std::vector<uint32_t>().swap(Buffer);
        BufferBytes = 0;
        RecordsCovered = 0;
        BitsInUse = 0;
        WordsInUse = 0;
        return;
    }
    const int64_t rounded = (int64_t{size} + kBufferBlock - 1) / kBufferBlock * kBufferBlock;
    if (rounded > std::numeric_limits<int32_t>::max()) throw std::length_error("bitmap buffer too large");
    if (rounded <= BufferBytes) return;  // never shrinks
    Buffer.resize(static_cast<size_t>(rounded / 4), 0u);
    BufferBytes = static_cast<int32_t>(rounded);
}

void TRecordsBitmap::SetRecordCount(int32_t count) {
    if (count == RecordsCovered) return;
    // The records kept stay set and the new ones come clear: the words are written first.
    if (count > 0) Materialize();
    Changed();
    AllSet = false;
    if (count < 0) throw std::invalid_argument("negative bitmap record count " + std::to_string(count));
    if (count == 0) {
        SetBufferSize(0);
        return;
    }
    const int64_t bits = (int64_t{count} + 31) / 32 * 32;
    if (bits > std::numeric_limits<int32_t>::max()) throw std::length_error("bitmap record count too large");
    const int32_t oldWordCount = WordsInUse;
    SetBufferSize(static_cast<int32_t>(bits / 8));
    RecordsCovered = count;
    BitsInUse = static_cast<int32_t>(bits);
    WordsInUse = BitsInUse / 32;
    // Records dropped by a smaller count must not reappear when it grows again.
    if (oldWordCount > WordsInUse)
        std::fill(Buffer.begin() + WordsInUse, Buffer.begin() + oldWordCount, 0u);
    ClearBitsPastCount();
}

void TRecordsBitmap::Empty() {
    // Words that only stand set are clear already.
    if (WordsState == TWords::StandSet) WordsState = TWords::Clear;
    if (BufferBytes > kKeptBufferBytes) {
        SetRecordCount(0);
        return;
    }
    Changed();
    AllSet = false;
    if (WordsState != TWords::Clear) std::fill(Buffer.begin(), Buffer.begin() + WordsInUse, 0u);
    WordsState = TWords::Clear;
    RecordsCovered = 0;
    BitsInUse = 0;
    WordsInUse = 0;
}

void TRecordsBitmap::ClearBitsPastCount() {
    Changed();
    if (WordsInUse == 0) return;
    Buffer[WordsInUse - 1] &= LastWordMask();
}

void TRecordsBitmap::CheckRecordNo(int32_t recordNo) const {
    if (recordNo < 1 || recordNo > RecordsCovered)
        throw std::out_of_range("record number " + std::to_string(recordNo) + " outside a bitmap of " +
                                std::to_string(RecordsCovered) + " records");
}

uint32_t TRecordsBitmap::LastWordMask() const {
    return LowBits(RecordsCovered - (WordsInUse - 1) * 32);
}

void TRecordsBitmap::Materialize() const {
    if (WordsState != TWords::StandSet) return;
    std::fill(Buffer.begin(), Buffer.begin() + WordsInUse, kAllOnes);
    if (WordsInUse > 0) Buffer[WordsInUse - 1] &= LastWordMask();
    WordsState = TWords::Mixed;
}

uint32_t TRecordsBitmap::LogicalWord(int32_t i) const {
    if (i >= WordsInUse) return 0;
    if (WordsState != TWords::StandSet) return Buffer[i];
    return i == WordsInUse - 1 ? LastWordMask() : kAllOnes;
}

void TRecordsBitmap::SetBit(int32_t recordNo) {
    Changed();
    CheckRecordNo(recordNo);
    if (WordsState == TWords::StandSet) return;
    WordsState = TWords::Mixed;
    const uint32_t bit = static_cast<uint32_t>(recordNo - 1);
    Buffer[bit / 32] |= uint32_t{1} << (bit % 32);
}

void TRecordsBitmap::ClearBit(int32_t recordNo) {
    Changed();
    AllSet = false;
    CheckRecordNo(recordNo);
    Materialize();
    const uint32_t bit = static_cast<uint32_t>(recordNo - 1);
    Buffer[bit / 32] &= ~(uint32_t{1} << (bit % 32));
}

int32_t TRecordsBitmap::Count() const {
    if (AllSet) return RecordsCovered;
    return CountWordBits(Buffer.data(), WordsInUse);
}

int32_t TRecordsBitmap::CountBefore(int32_t recordNo) const {
    if (recordNo <= 1) return 0;
    const int32_t last = std::min(recordNo - 1, RecordsCovered);  // count records 1..last
    if (AllSet) return last;
    const int32_t fullWords = last / 32;
    if (RanksStale && !CountedSinceChange) {
        CountedSinceChange = true;
        int32_t total = CountWordBits(Buffer.data(), fullWords);
        if (const int rest = last % 32; rest != 0) total += std::popcount(Buffer[fullWords] & LowBits(rest));
        return total;
    }
    if (RanksStale) {
        Ranks.resize(static_cast<size_t>(WordsInUse / kRankWords + 1));
        int32_t running = 0;
        for (int32_t run = 0; run <= WordsInUse / kRankWords; ++run) {
            Ranks[static_cast<size_t>(run)] = running;
            const int32_t first = run * kRankWords;
            running += CountWordBits(Buffer.data() + first, std::min(kRankWords, WordsInUse - first));
        }
        RanksStale = false;
    }
    const int32_t run = fullWords / kRankWords;
    int32_t total = Ranks[static_cast<size_t>(run)] +
                    CountWordBits(Buffer.data() + run * kRankWords, fullWords - run * kRankWords);
    if (const int rest = last % 32; rest != 0) total += std::popcount(Buffer[fullWords] & LowBits(rest));
    return total;
}

int32_t TRecordsBitmap::CountBetween(int32_t from, int32_t to) const {
    from = std::max(from, 1);
    to = std::min(to, RecordsCovered + 1);
    if (to <= from) return 0;
    if (WordsState == TWords::StandSet) return to - from;
    // Bits from - 1 .. to - 2: whole words between the first and the last word, the ends masked.
    const int32_t firstBit = from - 1;
    const int32_t lastBit = to - 2;
    const int32_t firstWord = firstBit / 32;
    const int32_t lastWord = lastBit / 32;
    const uint32_t head = ~LowBits(firstBit % 32);
    const uint32_t tail = LowBits(lastBit % 32 + 1);
    if (firstWord == lastWord) return std::popcount(Buffer[firstWord] & head & tail);
    return std::popcount(Buffer[firstWord] & head) +
           CountWordBits(Buffer.data() + firstWord + 1, lastWord - firstWord - 1) +
           std::popcount(Buffer[lastWord] & tail);
}

bool TRecordsBitmap::FindNext(int32_t& position, int32_t numberSought, int32_t& counter) const {
    if (WordsState == TWords::StandSet) {
        // Every record after the position is set: the search passes them one by one.
        if (numberSought < 1) return false;
        const int32_t first = std::max(position, 0);
        if (first >= RecordsCovered) return false;
        const int32_t passed = std::min(numberSought, RecordsCovered - first);
        position = first + passed;
        counter += passed;
        return passed == numberSought;
    }
    return FindNextSet(Buffer.data(), WordsInUse, RecordsCovered, position, numberSought, counter);
}

bool TRecordsBitmap::FindPrior(int32_t& position, int32_t numberSought, int32_t& counter) const {
    if (WordsState == TWords::StandSet) {
        if (numberSought < 1) return false;
        const int64_t r = std::min<int64_t>(position, int64_t{RecordsCovered} + 1) - 1;  // first record to test
        if (r < 1) return false;
        const int32_t passed = static_cast<int32_t>(std::min<int64_t>(numberSought, r));
        position = static_cast<int32_t>(r) - passed + 1;
        counter -= passed;
        return passed == numberSought;
    }
    return FindPriorSet(Buffer.data(), RecordsCovered, position, numberSought, counter);
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
    Changed();
    AllSet = false;
    Materialize();
    WordsState = TWords::Mixed;
    for (int32_t i = 0; i < WordsInUse; ++i) Buffer[i] &= other.LogicalWord(i);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
    Changed();
    if (WordsState == TWords::StandSet) return;  // set whole already
    WordsState = TWords::Mixed;
    const int32_t n = std::min(WordsInUse, other.WordsInUse);
    for (int32_t i = 0; i < n; ++i) Buffer[i] |= other.LogicalWord(i);
    ClearBitsPastCount();
}

void TRecordsBitmap::Invert() {
    Changed();
    AllSet = false;
    if (WordsState == TWords::StandSet) {
        // The complement of all is none, which the clear words hold.
        WordsState = TWords::Clear;
        return;
    }
    WordsState = TWords::Mixed;
    for (int32_t i = 0; i < WordsInUse; ++i) Buffer[i] = ~Buffer[i];
    ClearBitsPastCount();
}

void TRecordsBitmap::ClearAll() {
    Changed();
    AllSet = false;
    // The words past those in use are clear already (the buffer grows with zeros, a smaller count
    // clears the words it drops): a pooled bitmap that covered a large table is not zeroed whole
    // again for every cursor that takes it.
    assert(std::all_of(Buffer.begin() + WordsInUse, Buffer.end(), [](uint32_t word) { return word == 0; }));
    if (WordsState == TWords::Mixed) std::fill(Buffer.begin(), Buffer.begin() + WordsInUse, 0u);
    WordsState = TWords::Clear;
}

void TRecordsBitmap::SetAll() {
    Changed();
    AllSet = true;
    // Clear words stand set without being written.
    if (WordsState != TWords::Mixed) {
        WordsState = TWords::StandSet;
        return;
    }
    std::fill(Buffer.begin(), Buffer.begin() + WordsInUse, kAllOnes);
    ClearBitsPastCount();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    if (&other == this) return;
    Changed();
    // What this bitmap held goes: words that only stood set are clear.
    if (WordsState == TWords::StandSet) WordsState = TWords::Clear;
    SetRecordCount(other.RecordsCovered);
    AllSet = other.AllSet;
    if (RecordsCovered == 0) return;
    SetBufferSize(other.BufferBytes);
    if (other.WordsState == TWords::StandSet) {
        // Clear words come to stand set too; others are written whole.
        SetAll();
        return;
    }
    // Both bitmaps keep the bits past their counts clear, so copying the words in use suffices.
    std::copy(other.Buffer.begin(), other.Buffer.begin() + WordsInUse, Buffer.begin());
    WordsState = other.WordsState;
}

// ---------------------------------------------------------------------------------------------
// TRecordsBitmapStack

TRecordsBitmapStack::~TRecordsBitmapStack() = default;

void TRecordsBitmapStack::Clear() { Pool.Clear(); }

TRecordsBitmap* TRecordsBitmapStack::Pop() { return Pool.Pop(); }

void TRecordsBitmapStack::Push(TRecordsBitmap*& bitmap) { Pool.Push(bitmap); }

int TRecordsBitmapStack::PooledCount() { return static_cast<int>(Pool.Count()); }

void TRecordsBitmapStack::TPolicy::Reuse(TRecordsBitmap& bitmap) { bitmap.ClearAll(); }

// ---------------------------------------------------------------------------------------------
// The single pool

namespace {
TProcessPool<TRecordsBitmapStack, TRecordsBitmap> gBitmapPool;
}

void InitRecordsBitmapPool() { gBitmapPool.Start(); }

void DoneRecordsBitmapPool() { gBitmapPool.Stop(); }

TRecordsBitmapStack* RecordsBitmapPool() { return gBitmapPool.Get(); }

TRecordsBitmap* NewRecordsBitmap() { return gBitmapPool.New(); }

void ReleaseRecordsBitmap(TRecordsBitmap*& bitmap) { gBitmapPool.Release(bitmap); }

}  // namespace kavori
