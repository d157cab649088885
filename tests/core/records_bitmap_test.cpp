/*
 * The tests hold a bitmap of record numbers, and the pool that recycles such bitmaps, to worked
 * values and to a plain reference model. The random tests apply one operation to the bitmap and to
 * the model, then compare the two before the next step, so a failure shows at the operation that
 * caused it. ExpectSame also reads the raw words, while ExpectAnswers keeps to the bitmap's
 * answers, which lets a set made without writing words last over several operations. Record
 * numbers start at 1, and searches move a position and a running counter together.
 */
#include "engine/core/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace kavori {
namespace {

// An unsized bitmap owns no buffer, and asking it about a record answers false instead of raising.
TEST(RecordsBitmap, NewBitmapIsEmpty) {
    TRecordsBitmap b;
    EXPECT_EQ(b.BufferSize(), 0);
    EXPECT_EQ(b.RecordCount(), 0);
    EXPECT_EQ(b.BitCount(), 0);
    EXPECT_EQ(b.WordCount(), 0);
    EXPECT_EQ(b.Words(), nullptr);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_FALSE(b.IsSet(1));
}

// Two roundings are at work: records go up to whole 32-bit words, and the buffer up to whole
// blocks of 256 bytes. 2049 records need 65 words, or 260 bytes, which takes a second block, while
// 2048 fill the first one exactly.
TEST(RecordsBitmap, SizingByRecordCount) {
    struct Case {
        int32_t records, bits, words, bufferBytes;
    };
    const Case cases[] = {
        {1, 32, 1, 256}, {32, 32, 1, 256}, {33, 64, 2, 256}, {2048, 2048, 64, 256}, {2049, 2080, 65, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        TRecordsBitmap b;
        b.SetRecordCount(c.records);
        EXPECT_EQ(b.RecordCount(), c.records);
        EXPECT_EQ(b.BitCount(), c.bits);
        EXPECT_EQ(b.WordCount(), c.words);
        EXPECT_EQ(b.BufferSize(), c.bufferBytes);
    }
    TRecordsBitmap b;
    b.SetRecordCount(5000);
    b.SetBit(4999);
    // A count of zero gives the buffer back, so the words pointer is null again.
    b.SetRecordCount(0);
    EXPECT_EQ(b.BufferSize(), 0);
    EXPECT_EQ(b.RecordCount(), 0);
    EXPECT_EQ(b.BitCount(), 0);
    EXPECT_EQ(b.WordCount(), 0);
    EXPECT_EQ(b.Words(), nullptr);
    EXPECT_THROW(b.SetRecordCount(-1), std::invalid_argument);
}

// Going down to a smaller count above zero keeps the buffer and reduces just the words in use.
// 3000 records take 94 words, 376 bytes, so 512; a later 10 records use one word of the same
// buffer.
TEST(RecordsBitmap, BufferNeverShrinks) {
    TRecordsBitmap b;
    b.SetRecordCount(3000);
    EXPECT_EQ(b.BufferSize(), 512);
    b.SetRecordCount(10);
    EXPECT_EQ(b.BufferSize(), 512);
    EXPECT_EQ(b.WordCount(), 1);
    b.SetBufferSize(300);
    EXPECT_EQ(b.BufferSize(), 512);
    b.SetBufferSize(513);
    EXPECT_EQ(b.BufferSize(), 768);
}

// Record n sits in word (n - 1) / 32 at bit (n - 1) % 32, lowest bit first. Record 32 is thus the
// top bit of word 0, and record 33 the bottom bit of word 1.
TEST(RecordsBitmap, BitPositionsInWords) {
    TRecordsBitmap b;
    b.SetRecordCount(64);
    b.SetBit(1);
    EXPECT_EQ(b.Words()[0], 1u);
    b.SetBit(33);
    EXPECT_EQ(b.Words()[1], 1u);
    b.SetBit(32);
    EXPECT_EQ(b.Words()[0], 0x80000001u);
    b.ClearBit(1);
    EXPECT_EQ(b.Words()[0], 0x80000000u);
    EXPECT_TRUE(b.IsSet(32));
    EXPECT_FALSE(b.IsSet(1));
}

TEST(RecordsBitmap, RecordNumbersOutsideRaise) {
    TRecordsBitmap b;
    b.SetRecordCount(40);
    // 41 and 64 are the telling values: their bits exist in the second word, but the limit is the
    // record count of 40, not the 64 bits allocated. Changing such a record raises, while asking
    // about it answers false.
    for (int32_t n : {0, -1, 41, 64, 65, 1 << 30}) {
        SCOPED_TRACE(n);
        EXPECT_THROW(b.SetBit(n), std::out_of_range);
        EXPECT_THROW(b.ClearBit(n), std::out_of_range);
        EXPECT_FALSE(b.IsSet(n));
    }
    EXPECT_EQ(b.Count(), 0);
    TRecordsBitmap empty;
    EXPECT_THROW(empty.SetBit(1), std::out_of_range);
}

TEST(RecordsBitmap, SetAllAndInvertStayWithinCount) {
    TRecordsBitmap b;
    b.SetRecordCount(40);
    b.SetAll();
    EXPECT_EQ(b.Count(), 40);
    // CountBefore leaves out the record it is given, so one past the last record gives the total.
    // Larger numbers give the total too, and numbers of 1 or less give 0.
    EXPECT_EQ(b.CountBefore(41), 40);
    EXPECT_EQ(b.CountBefore(1000), 40);
    EXPECT_EQ(b.CountBefore(1), 0);
    // The smallest integer checks that low numbers are dealt with before 1 is subtracted, which
    // would overflow.
    EXPECT_EQ(b.CountBefore(INT32_MIN), 0);
    EXPECT_EQ(b.Words()[1], 0xFFu);  // records 33..40 only
    b.ClearBit(7);
    // Inverting turns the one clear record into the one set record. The bits for 41-64 have to
    // stay clear, or they would be counted and would turn into records when the bitmap grows.
    b.Invert();
    EXPECT_EQ(b.Count(), 1);
    EXPECT_TRUE(b.IsSet(7));
    EXPECT_EQ(b.Words()[1], 0u);
    // Growing again brings back no stale bits.
    b.SetAll();
    // Shrinking must clear the bits of the records it drops: 36-40 were set, and after growing to
    // 64 they have to be absent, leaving 35.
    b.SetRecordCount(35);
    b.SetRecordCount(64);
    EXPECT_EQ(b.Count(), 35);
    EXPECT_EQ(b.CountBefore(65), 35);
    b.SetRecordCount(10);
    b.SetRecordCount(3000);
    EXPECT_EQ(b.Count(), 10);
    // A full set counted without its words stops counting as full once a bit is cleared, and a
    // copy counts as what it copied.
    b.SetAll();
    b.ClearBit(30);
    EXPECT_EQ(b.CountBefore(31), 29);
    EXPECT_EQ(b.CountBefore(3001), 2999);
    TRecordsBitmap full;
    full.SetRecordCount(70);
    full.SetAll();
    b.Assign(full);
    EXPECT_EQ(b.CountBefore(71), 70);
    // The target was full just before, so whatever made it count as full has to go with the
    // assignment; otherwise it would answer 70 instead of 1.
    TRecordsBitmap one;
    one.SetRecordCount(70);
    one.SetBit(5);
    b.Assign(one);
    EXPECT_EQ(b.Count(), 1);
    EXPECT_EQ(b.CountBefore(71), 1);
}

TEST(RecordsBitmap, CountsMatchTheBitsSetOverOddAndEvenWordCounts) {
    // Words are counted two at a time: an odd number of words leaves one alone at the end.
    for (const int32_t records : {31, 32, 33, 64, 95, 96, 97, 1000}) {
        SCOPED_TRACE(records);
        TRecordsBitmap b;
        b.SetRecordCount(records);
        std::vector<bool> model(static_cast<size_t>(records) + 1);
        // A fixed generator and seed give the same pattern on each run, with about a third of the
        // records set. The arithmetic is unsigned, so its overflow wraps in a defined way.
        uint32_t state = 12345;
        for (int32_t n = 1; n <= records; ++n) {
            state = state * 1103515245u + 12345u;
            if ((state >> 16) % 3 != 0) continue;
            b.SetBit(n);
            model[static_cast<size_t>(n)] = true;
        }
        int32_t before = 0;
        // Runs one past the last record, where the count before is the total. The comparison comes
        // before the increment because record n does not count as before itself.
        for (int32_t n = 1; n <= records + 1; ++n) {
            ASSERT_EQ(b.CountBefore(n), before) << n;
            if (n <= records && model[static_cast<size_t>(n)]) ++before;
        }
        EXPECT_EQ(b.Count(), before);
        // Any span, within one word or across several, and ends outside the records.
        for (int32_t from = -1; from <= records + 2; from += 3) {
            // Starts one below from, so reversed and empty spans are covered and have to count 0.
            for (int32_t to = from - 1; to <= records + 3; to += 5) {
                int32_t expected = 0;
                // The span holds from but not to. The model is indexed by record number, so the
                // start is raised to 1 and the end is held to the last record.
                for (int32_t n = std::max(from, 1); n < to && n <= records; ++n) expected += model[static_cast<size_t>(n)];
                ASSERT_EQ(b.CountBetween(from, to), expected) << from << ".." << to;
            }
        }
    }
}

// A search starts beside the given position, never on it, and moves the position and counter once
// for each record it finds. If it runs out early it returns false but keeps the progress made:
// from 0 seeking 3, it stops at 20 with the counter up by 2. If nothing is found, or 0 records are
// sought, both stay as they were, even at 150, outside the records.
TEST(RecordsBitmap, FindNextAndPriorOverTwoRecords) {
    TRecordsBitmap b;
    b.SetRecordCount(100);
    b.SetBit(10);
    b.SetBit(20);

    struct Case {
        int32_t from, sought;
        bool forward, result;
        int32_t position, counterDelta;
    };
    const Case cases[] = {
        {0, 1, true, true, 10, 1},    {0, 2, true, true, 20, 2},    {0, 3, true, false, 20, 2},
        {10, 1, true, true, 20, 1},   {20, 1, true, false, 20, 0},  {100, 1, true, false, 100, 0},
        {150, 1, true, false, 150, 0}, {-5, 1, true, true, 10, 1},  {0, 0, true, false, 0, 0},
        {20, 1, false, true, 10, -1}, {10, 1, false, false, 10, 0}, {101, 2, false, true, 10, -2},
        {1, 1, false, false, 1, 0},   {500, 1, false, true, 20, -1}, {100, 3, false, false, 10, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.forward ? "next" : "prior") << " from " << c.from << " seeking "
                                          << c.sought);
        int32_t position = c.from;
        // The counter starts far from any position, so a result computed from the position instead
        // of added to the counter would show.
        int32_t counter = 1000;
        const bool r = c.forward ? b.FindNext(position, c.sought, counter) : b.FindPrior(position, c.sought, counter);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(counter, 1000 + c.counterDelta);
    }
}

TEST(RecordsBitmap, FindNextSkipsFullWordsWithoutLosingPosition) {
    // Full words followed by a partial last word: the position must follow every record passed.
    TRecordsBitmap b;
    b.SetRecordCount(70);
    b.SetAll();
    int32_t position = 0, counter = 1;
    // Two full words hold 64 records and the last word 6 more. Seeking 65 can pass both words as a
    // whole, but has to add 64 to the counter and then find one more record: 1 + 65 = 66.
    ASSERT_TRUE(b.FindNext(position, 65, counter));
    EXPECT_EQ(position, 65);
    EXPECT_EQ(counter, 66);
    position = 0;
    counter = 1;
    // Asks for one record more than there are. The failed search still ends on the last record,
    // with all 70 counted.
    EXPECT_FALSE(b.FindNext(position, 71, counter));
    EXPECT_EQ(position, 70);
    EXPECT_EQ(counter, 71);
    position = 71;
    counter = 71;
    // The same backwards: 70 records are passed of the 80 sought, so the position ends at 1 and
    // the counter at 71 - 70 = 1.
    EXPECT_FALSE(b.FindPrior(position, 80, counter));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(counter, 1);
}

// Reference model: a vector<bool> over records 1..n.
class Model {
public:
    // One extra element lets a record number serve directly as an index; element 0 stands for no
    // record and stays false.
    explicit Model(int32_t n) : bits_(n + 1, false) {}
    int32_t n() const { return static_cast<int32_t>(bits_.size()) - 1; }
    std::vector<bool> bits_;

    int32_t Count() const {
        int32_t c = 0;
        for (int32_t i = 1; i <= n(); ++i) c += bits_[i];
        return c;
    }
    int32_t CountBefore(int32_t r) const {
        int32_t c = 0;
        for (int32_t i = 1; i < r && i <= n(); ++i) c += bits_[i];
        return c;
    }
    // Position and counter change as records are met, not at the end, which is what gives a failed
    // search its partial progress.
    bool FindNext(int32_t& position, int32_t sought, int32_t& counter) const {
        if (sought < 1) return false;
        int32_t found = 0;
        // A negative position counts as 0, so the search begins at record 1.
        for (int32_t i = std::max(position, 0) + 1; i <= n(); ++i)
            if (bits_[i]) {
                position = i;
                ++counter;
                if (++found == sought) return true;
            }
        return false;
    }
    bool FindPrior(int32_t& position, int32_t sought, int32_t& counter) const {
        if (sought < 1) return false;
        int32_t found = 0;
        // A position past the end is taken as one past the last record, so the last record itself
        // is still looked at.
        for (int32_t i = std::min(position, n() + 1) - 1; i >= 1; --i)
            if (bits_[i]) {
                position = i;
                --counter;
                if (++found == sought) return true;
            }
        return false;
    }
};

// A failed ASSERT leaves just this function, not the test that called it. The macro also requires
// a function that returns void, so the result cannot be passed back as a value.
void ExpectSame(const TRecordsBitmap& b, const Model& m) {
    ASSERT_EQ(b.RecordCount(), m.n());
    // Takes in 0 and one past the end, which have to read as not set.
    for (int32_t i = 0; i <= m.n() + 1; ++i) {
        const bool expected = i >= 1 && i <= m.n() && m.bits_[i];
        ASSERT_EQ(b.IsSet(i), expected) << "record " << i;
    }
    ASSERT_EQ(b.Count(), m.Count());
    // Numbering every record: the first count after a change and those that follow it.
    int32_t before = 0;
    // Goes upwards one record at a time, so an answer that builds on an earlier one is tested as
    // well as the first one.
    for (int32_t i = -1; i <= m.n() + 2; ++i) {
        ASSERT_EQ(b.CountBefore(i), before) << "CountBefore " << i;
        if (i >= 1 && i <= m.n() && m.bits_[i]) ++before;
    }
    // Nothing lives past the record count, in the words in use or the rest of the buffer.
    const int32_t words = b.BufferSize() / 4;
    // Runs over the whole buffer, not just the words in use. A bit left there would turn into a
    // set record once the count grows over it. Bit b of word w belongs to record w * 32 + b + 1.
    for (int32_t w = 0; w < words; ++w)
        for (int bit = 0; bit < 32; ++bit)
            if (w * 32 + bit + 1 > m.n()) {
                ASSERT_EQ((b.Words()[w] >> bit) & 1u, 0u) << "word " << w << " bit " << bit;
            }
}

TEST(RecordsBitmap, RandomOperationsMatchReferenceModel) {
    // The seed is fixed, so a failing sequence comes back in the next run. Both bounds of pick are
    // included.
    std::mt19937 rng(20240611);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };

    // The counts lie on and beside the word edge at 32, and 2049 is the first count to need a
    // second 256-byte block.
    for (int32_t records : {1, 31, 32, 33, 95, 100, 257, 1000, 2049}) {
        SCOPED_TRACE(records);
        TRecordsBitmap a, other;
        Model ma(records), mo(records);
        a.SetRecordCount(records);
        other.SetRecordCount(records);
        // Dense and sparse fills make full, empty and mixed words.
        for (int32_t i = 1; i <= records; ++i) {
            // Stretches of 64 records take turns: about 90 in 100 set, then about 5 in 100. This
            // gives the searches and counts full or nearly full words next to nearly empty ones.
            const bool dense = (i / 64) % 2 == 0;
            if (pick(0, 99) < (dense ? 90 : 5)) {
                a.SetBit(i);
                ma.bits_[i] = true;
            }
            if (pick(0, 1)) {
                other.SetBit(i);
                mo.bits_[i] = true;
            }
        }
        ExpectSame(a, ma);

        for (int step = 0; step < 400; ++step) {
            const int32_t r = pick(1, records);
            switch (pick(0, 11)) {
            case 0:
                a.SetBit(r);
                ma.bits_[r] = true;
                break;
            case 1:
                a.ClearBit(r);
                ma.bits_[r] = false;
                break;
            case 2:
                a.Invert();
                for (int32_t i = 1; i <= records; ++i) ma.bits_[i] = !ma.bits_[i];
                break;
            case 3:
                a.AndWith(other);
                for (int32_t i = 1; i <= records; ++i) ma.bits_[i] = ma.bits_[i] && mo.bits_[i];
                break;
            case 4:
                a.OrWith(other);
                for (int32_t i = 1; i <= records; ++i) ma.bits_[i] = ma.bits_[i] || mo.bits_[i];
                break;
            case 5:
                // Setting the whole bitmap is held to one draw in ten, and clearing it below to
                // one in twenty, since either wipes out the mixed pattern the other operations
                // need.
                if (pick(0, 9) == 0) {
                    a.SetAll();
                    for (int32_t i = 1; i <= records; ++i) ma.bits_[i] = true;
                }
                break;
            case 6:
                if (pick(0, 19) == 0) {
                    a.ClearAll();
                    for (int32_t i = 1; i <= records; ++i) ma.bits_[i] = false;
                }
                break;
            case 7: {
                // Also draws numbers below 1 and well past the end, where the count has to stay at
                // 0 or at the total.
                const int32_t n = pick(-2, records + 40);
                ASSERT_EQ(a.CountBefore(n), ma.CountBefore(n)) << "CountBefore " << n;
                break;
            }
            case 8:
            case 9: {
                int32_t p1 = pick(-1, records + 1), p2 = p1;
                // The counter starts at the logical number that belongs to the position. Both
                // sides get equal starting values, so after the search they must agree in result,
                // position and counter.
                int32_t c1 = ma.CountBefore(p1) + 1, c2 = c1;
                // Half the searches look for 1 to 3 records and mostly end nearby; the rest go far
                // and may ask for more records than are set.
                const int32_t sought = pick(0, 1) ? pick(1, 3) : pick(1, records + 5);
                ASSERT_EQ(a.FindNext(p1, sought, c1), ma.FindNext(p2, sought, c2));
                ASSERT_EQ(p1, p2);
                ASSERT_EQ(c1, c2);
                break;
            }
            case 10: {
                int32_t p1 = pick(0, records + 2), p2 = p1;
                int32_t c1 = ma.CountBefore(p1) + 1, c2 = c1;
                const int32_t sought = pick(0, 1) ? pick(1, 3) : pick(1, records + 5);
                ASSERT_EQ(a.FindPrior(p1, sought, c1), ma.FindPrior(p2, sought, c2));
                ASSERT_EQ(p1, p2);
                ASSERT_EQ(c1, c2);
                break;
            }
            case 11: {
                TRecordsBitmap copy;
                // The target starts larger and full. Assigning has to take over the smaller count
                // and leave none of the old bits in the rest of the buffer, which ExpectSame looks
                // through.
                copy.SetRecordCount(records + 500);
                copy.SetAll();
                copy.Assign(a);
                ExpectSame(copy, ma);
                break;
            }
            }
            ExpectSame(a, ma);
        }
    }
}

// Checks through the bitmap's own answers only, which leave words that stand set unwritten.
void ExpectAnswers(const TRecordsBitmap& b, const Model& m) {
    ASSERT_EQ(b.RecordCount(), m.n());
    ASSERT_EQ(b.Count(), m.Count());
    // before[i]: the set records among 1..i-1.
    std::vector<int32_t> before(static_cast<size_t>(m.n()) + 2, 0);
    // Running totals make the count of any span a subtraction. The vector has n + 2 elements
    // because the total for the whole bitmap sits at index n + 1.
    for (int32_t i = 1; i <= m.n(); ++i) before[i + 1] = before[i] + (m.bits_[i] ? 1 : 0);
    for (int32_t i = -1; i <= m.n() + 1; ++i) ASSERT_EQ(b.IsSet(i), i >= 1 && i <= m.n() && m.bits_[i]) << i;
    // Samples about eight starting points instead of testing every pair of ends; the minimum of 1
    // keeps the loops moving on small or empty bitmaps.
    const int32_t step = std::max(1, m.n() / 8);
    for (int32_t from = -1; from <= m.n() + 2; from += step) {
        // The ends advance by a different step from the starts, so spans begin and end at varying
        // places within a word.
        for (int32_t to = from; to <= m.n() + 2; to += step + 3) {
            // Both ends are brought into 1 to n + 1 before the totals are read. A span wholly
            // outside the records then has its end at or before its start and counts 0.
            const int32_t f = std::max(from, 1), t = std::min(to, m.n() + 1);
            ASSERT_EQ(b.CountBetween(from, to), t > f ? before[t] - before[f] : 0) << from << ".." << to;
        }
    }
}

// A bitmap set whole over clear words answers, combines, copies, resizes and clears as one whose
// words were written, through every sequence of operations.
TEST(RecordsBitmap, SetWholeWithoutWritingMatchesReferenceModel) {
    std::mt19937 rng(20261215);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    // A vector cut short forgets the dropped bits and grows with false, which is the behaviour
    // expected of a change of record count.
    const auto resize = [](Model& m, int32_t n) { m.bits_.resize(static_cast<size_t>(n) + 1, false); };
    const auto setAll = [](TRecordsBitmap& b, Model& m) {
        b.SetAll();
        for (int32_t i = 1; i <= m.n(); ++i) m.bits_[i] = true;
    };
    // As a cursor closes and opens again on a table that grew or shrank.
    const auto emptyAndSize = [](TRecordsBitmap& b, Model& m, int32_t n) {
        // Emptying first is what sets this apart from a plain resize: no record stays set, even
        // those that fit the new count, so the model is made anew.
        b.Empty();
        b.SetRecordCount(n);
        m = Model(n);
    };
    for (int32_t records : {1, 32, 33, 100, 1000, 2049}) {
        SCOPED_TRACE(records);
        TRecordsBitmap a, other;
        Model ma(records), mo(records);
        a.SetRecordCount(records);
        other.SetRecordCount(records);
        for (int step = 0; step < 600; ++step) {
            // The count can drop to 0 in cases 8 and 9. A distribution needs its lower bound not
            // to exceed its upper one, so no record is drawn then and cases 0 and 1 do nothing.
            const int32_t r = ma.n() > 0 ? pick(1, ma.n()) : 0;
            switch (pick(0, 14)) {
                case 0:
                    if (ma.n() > 0) {
                        a.SetBit(r);
                        ma.bits_[r] = true;
                    }
                    break;
                case 1:
                    if (ma.n() > 0) {
                        a.ClearBit(r);
                        ma.bits_[r] = false;
                    }
                    break;
                case 2:
                    a.Invert();
                    for (int32_t i = 1; i <= ma.n(); ++i) ma.bits_[i] = !ma.bits_[i];
                    break;
                case 3:
                    a.AndWith(other);
                    // The two bitmaps may differ in size here. Records the other one does not have
                    // count as clear, so an AND clears them and the OR below leaves them alone.
                    for (int32_t i = 1; i <= ma.n(); ++i) ma.bits_[i] = ma.bits_[i] && i <= mo.n() && mo.bits_[i];
                    break;
                case 4:
                    a.OrWith(other);
                    for (int32_t i = 1; i <= ma.n(); ++i) ma.bits_[i] = ma.bits_[i] || (i <= mo.n() && mo.bits_[i]);
                    break;
                // Two of the fifteen draws set the bitmap whole, so that the other operations
                // often meet it in that state.
                case 5:
                case 6:
                    setAll(a, ma);
                    break;
                case 7:
                    a.ClearAll();
                    for (int32_t i = 1; i <= ma.n(); ++i) ma.bits_[i] = false;
                    break;
                case 8:
                    emptyAndSize(a, ma, pick(0, records + 70));
                    break;
                case 9: {
                    const int32_t n = pick(0, records + 70);
                    a.SetRecordCount(n);
                    resize(ma, n);
                    break;
                }
                case 10:
                    a.Assign(other);
                    // Copies the size as well, so later draws go by the other bitmap's count.
                    ma = mo;
                    break;
                case 11: {
                    // The other bitmap: set whole, emptied and resized, or one bit set.
                    switch (pick(0, 2)) {
                        case 0:
                            setAll(other, mo);
                            break;
                        case 1:
                            // Never sized to 0, because the branch below draws a record between 1
                            // and the count.
                            emptyAndSize(other, mo, pick(1, records + 70));
                            break;
                        default:
                            other.SetBit(pick(1, mo.n()));
                            // The drawn number is not kept, so the model reads its bits back from
                            // the bitmap.
                            for (int32_t i = 1; i <= mo.n(); ++i) mo.bits_[i] = other.IsSet(i);
                            break;
                    }
                    break;
                }
                case 12:
                case 13: {
                    // A search forward or backward, from inside or past either end.
                    const bool forward = pick(0, 1) == 1;
                    int32_t p1 = pick(-1, ma.n() + 2), p2 = p1;
                    int32_t c1 = ma.CountBefore(p1) + 1, c2 = c1;
                    // Includes 0 sought, which has to return false and move nothing.
                    const int32_t sought = pick(0, 1) ? pick(0, 3) : pick(1, ma.n() + 5);
                    ASSERT_EQ(forward ? a.FindNext(p1, sought, c1) : a.FindPrior(p1, sought, c1),
                              forward ? ma.FindNext(p2, sought, c2) : ma.FindPrior(p2, sought, c2));
                    ASSERT_EQ(p1, p2);
                    ASSERT_EQ(c1, c2);
                    break;
                }
                // Reading the raw words is left to about one step in fifteen. On the other steps
                // just the answers are compared, so a set that has not been written can live on
                // into the next operation.
                default:
                    // The written words, bits past the count clear included.
                    ExpectSame(a, ma);
                    break;
            }
            ExpectAnswers(a, ma);
        }
    }
}

// Emptied, a bitmap holds no record; a small buffer stays for the next sizing, cleared, and a
// large one goes.
TEST(RecordsBitmap, EmptiedBitmapsKeepOnlySmallBuffersAndNoBits) {
    // A byte holds 8 records, so the second count needs one word more than the size limit for a
    // kept buffer, and 1000 records stay below it.
    for (const int32_t records : {1000, 8 * TRecordsBitmap::kKeptBufferBytes + 32}) {
        SCOPED_TRACE(records);
        TRecordsBitmap b;
        b.SetRecordCount(records);
        b.SetAll();
        b.Empty();
        EXPECT_EQ(b.RecordCount(), 0);
        EXPECT_EQ(b.Count(), 0);
        EXPECT_FALSE(b.IsSet(1));
        // The buffer outlives Empty just for the smaller count; the record count is 0 in both
        // cases.
        EXPECT_EQ(b.BufferSize() != 0, records < 8 * TRecordsBitmap::kKeptBufferBytes);
        b.SetRecordCount(records);
        // The same size as before makes leftovers visible: a kept buffer that was not cleared, or
        // a remembered full state, would give the old total here.
        EXPECT_EQ(b.Count(), 0);
        EXPECT_EQ(b.CountBefore(records + 1), 0);
        // Sets the last record, which lies at the far end of the new or reused buffer.
        b.SetBit(records);
        EXPECT_EQ(b.CountBefore(records + 1), 1);
    }
}

TEST(RecordsBitmap, LogicalPositionFollowsCountBefore) {
    // Walking the whole set one record at a time, the counter stays the record's logical number.
    TRecordsBitmap b;
    b.SetRecordCount(300);
    // Every third record is set, and in addition 65 to 160, which fill three whole words. The walk
    // therefore passes through both sparse and full words.
    for (int32_t i = 1; i <= 300; ++i)
        if (i % 3 == 0 || (i > 64 && i <= 160)) b.SetBit(i);
    // Starts before the first record with 0 counted, so the first record found gets number 1, and
    // a record's number is the count before it plus 1.
    int32_t position = 0, counter = 0;
    while (b.FindNext(position, 1, counter)) ASSERT_EQ(counter, b.CountBefore(position) + 1);
    // The last search finds nothing and changes neither value, so the counter still holds the last
    // record's number, which is the total.
    EXPECT_EQ(counter, b.Count());
    while (b.FindPrior(position, 1, counter)) ASSERT_EQ(counter, b.CountBefore(position) + 1);
    // Going back starts on the last record, so it stops at the first one, whose number is 1, and
    // not at 0.
    EXPECT_EQ(counter, 1);
}

TEST(RecordsBitmap, OperationsWithSmallerOrLargerOther) {
    TRecordsBitmap a, small, large;
    a.SetRecordCount(100);
    small.SetRecordCount(20);
    large.SetRecordCount(200);
    a.SetAll();
    small.SetAll();
    large.SetAll();
    a.AndWith(small);  // words the other lacks count as zero
    EXPECT_EQ(a.Count(), 20);
    a.OrWith(large);  // never sets records past the own count
    EXPECT_EQ(a.Count(), 100);
    // Assigning takes the other's record count too. Growing back to 100 then has to show 20
    // records, although this bitmap held 100 before.
    a.Assign(small);
    EXPECT_EQ(a.RecordCount(), 20);
    EXPECT_EQ(a.Count(), 20);
    a.SetRecordCount(100);
    EXPECT_EQ(a.Count(), 20);
    TRecordsBitmap empty;
    a.Assign(empty);
    EXPECT_EQ(a.RecordCount(), 0);
    EXPECT_EQ(a.Count(), 0);
}

TEST(RecordsBitmapStack, ReusesClearedBitmapsUpToCapacity) {
    TRecordsBitmapStack pool;
    // An empty pool still hands out a bitmap. It belongs to the caller until Push takes it back
    // and sets the caller's pointer to null.
    TRecordsBitmap* b = pool.Pop();
    ASSERT_NE(b, nullptr);
    b->SetRecordCount(500);
    b->SetAll();
    // Push clears the variable it is given, so the address is kept apart for the comparison below.
    // It is compared only, never followed.
    TRecordsBitmap* const first = b;
    pool.Push(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(pool.PooledCount(), 1);

    TRecordsBitmap* again = pool.Pop();
    EXPECT_EQ(again, first);  // the same bitmap comes back...
    EXPECT_EQ(again->RecordCount(), 500);  // ...with its size kept...
    EXPECT_EQ(again->Count(), 0);  // ...and every bit clear
    EXPECT_EQ(pool.PooledCount(), 0);

    TRecordsBitmap* none = nullptr;
    // Pushing null is allowed and adds nothing to the pool.
    pool.Push(none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pool.PooledCount(), 0);

    std::vector<TRecordsBitmap*> taken;
    // The pool is empty at this point, and the bitmap still held is added to the list, so 6 more
    // than the capacity come back.
    for (int i = 0; i < TRecordsBitmapStack::kCapacity + 5; ++i) taken.push_back(pool.Pop());
    taken.push_back(again);
    // Goes by reference so that Push sets the vector's own elements to null, not copies of them.
    for (TRecordsBitmap*& t : taken) {
        pool.Push(t);
        EXPECT_EQ(t, nullptr);
    }
    EXPECT_EQ(pool.PooledCount(), TRecordsBitmapStack::kCapacity);  // the rest were freed
    pool.Clear();
    EXPECT_EQ(pool.PooledCount(), 0);
}

TEST(RecordsBitmapStack, SinglePoolLifecycle) {
    // The pool is shared by the whole process, so this test needs it absent at the start and
    // removes it again at the end.
    ASSERT_EQ(RecordsBitmapPool(), nullptr);
    // Without the pool bitmaps are plain allocations.
    TRecordsBitmap* loose = NewRecordsBitmap();
    ASSERT_NE(loose, nullptr);
    ReleaseRecordsBitmap(loose);
    EXPECT_EQ(loose, nullptr);

    InitRecordsBitmapPool();
    TRecordsBitmapStack* pool = RecordsBitmapPool();
    ASSERT_NE(pool, nullptr);
    // A second call keeps the existing pool; replacing it would leave the pointer taken above
    // dangling and lose the bitmaps in it.
    InitRecordsBitmapPool();
    EXPECT_EQ(RecordsBitmapPool(), pool);

    TRecordsBitmap* b = NewRecordsBitmap();
    b->SetRecordCount(10);
    b->SetBit(3);
    TRecordsBitmap* const kept = b;
    ReleaseRecordsBitmap(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(pool->PooledCount(), 1);
    TRecordsBitmap* c = NewRecordsBitmap();
    EXPECT_EQ(c, kept);
    // Reuse must not show what the last user set: the same bitmap comes back without record 3.
    EXPECT_FALSE(c->IsSet(3));
    // Given back before the pool goes away, so no bitmap is still out when it ends.
    ReleaseRecordsBitmap(c);

    DoneRecordsBitmapPool();
    EXPECT_EQ(RecordsBitmapPool(), nullptr);
}

}  // namespace
}  // namespace kavori
