// The full-text index through a cursor: cutting texts into words, the keys of index 32 as records
// are appended, changed and deleted, TEXTSEARCH and TEXTOCCURS, the parameters on the parameter
// pages, and emptying a table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/index_page.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;

// These must match the field numbers in Create; they also appear in bytes 1 and 2 of the index
// keys.
constexpr uint16_t kTitle = 2;
constexpr uint16_t kNotes = 3;

using TWords = std::vector<std::pair<std::string, uint16_t>>;

// Words and Counts are parallel lists, so an entry's count is found at its word's position.
// Pairing them lets one comparison check the words, their order and their counts.
TWords WordsOf(const TDataCursor::TTextWordList& list) {
    TWords words;
    for (int i = 0; i < list.Words.Count(); ++i) words.emplace_back(list.Words[i], list.Counts[static_cast<size_t>(i)]);
    return words;
}

// Splitting alone does not drop stop words: "The" is still in the result. Words that differ in
// case are counted together under the spelling met first, so "The" and "the" give one entry with
// count 2, and the order ignores case as well (cat, HAT, The).
TEST(TextWords, SplitWithTheDefaultSets) {
    const TCharSet space = BuildSpaceChars();
    const TCharSet include = BuildIncludeChars();
    const std::string seventy(70, 'w');
    struct Case {
        std::string text;
        bool wildcard;
        TWords words;
    };
    // The sets treat punctuation in two ways: '-' separates words, while '!' vanishes and joins
    // its neighbours, so "ab!cd" is one word. A word is cut to 60 characters, so 70 letters give
    // 60 and no second word. The star survives only when wildcards are allowed.
    const Case cases[] = {
        {"The cat, the HAT.", false, {{"cat", 1}, {"HAT", 1}, {"The", 2}}},
        {seventy + " x", false, {{std::string(60, 'w'), 1}, {"x", 1}}},
        {"ab!cd", false, {{"abcd", 1}}},
        {"ab-cd", false, {{"ab", 1}, {"cd", 1}}},
        {"qu* x", true, {{"qu*", 1}, {"x", 1}}},
        {"qu* x", false, {{"qu", 1}, {"x", 1}}},
        {"", false, {}},
        {"  ,;  ", false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TDataCursor::TTextWordList list;
        TDataCursor::SplitTextIndexWords(k.text, list, space, include, k.wildcard);
        EXPECT_EQ(WordsOf(list), k.words);
    }
}

// [ID auto-increment, Title string(40), Notes memo]; index 32 over Title and Notes.
class TextIndexTest : public testing::DirectoryTest {
protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        Create("T", nullptr, {});
    }
    // A null stop word list and an empty one differ: null gives the default words, while an empty
    // list means that no word is left out. An empty space set likewise gives the default set.
    void Create(const std::string& name, const TLanguageStringList* stopWords, const TCharSet& space) {
        std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                               MakeField(kTitle, "Title", ftString, 0, 40),
                                               MakeField(kNotes, "Notes", ftBlob, fstMemo)};
        std::vector<TIndexDescImage> indexes(kFullTextIndex + 1);
        indexes[0] = IndexDesc("", {}, true);
        indexes[kFullTextIndex] = IndexDesc("Words", {kTitle, kNotes}, false);
        TDataCursor cursor(db);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 0, indexes, true, stopWords, space, TCharSet{},
                           false);
    }
    // Returns what LoadRecord returns, which the tests pass on to StandOn as the record number.
    // With empty notes no BLOB is opened and the memo stays unset.
    static int32_t Append(TDataCursor& c, const char* title, const std::string& notes = {}) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.PutField(kTitle, record.data(), false, false, title);
        if (!notes.empty()) {
            int64_t size = 0;
            EXPECT_EQ(c.OpenBlob(kNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
            EXPECT_EQ(c.PutBlob(kNotes, record.data(), 0, notes.data(), static_cast<int64_t>(notes.size()), false),
                      0);
        }
        return LoadRecord(c, record);
    }
    // Stands on record `recordNo` in physical order; its current image.
    static std::vector<uint8_t> StandOn(TDataCursor& c, int32_t recordNo) {
        // The bookmark holds nothing but a record number, so the cursor must be in physical order
        // before it is used. Unlike Keys, this does not restore the previous index.
        c.SetIndexNumber(kPhysicalOrder);
        uint8_t bookmark[4];
        StoreLE<int32_t>(bookmark, recordNo);
        EXPECT_TRUE(c.SetToBookmark(bookmark, false, false));
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        EXPECT_EQ(c.GetCurrentRecord(record.data(), false), 0);
        return record;
    }
    // The keys of index 32 as (field, word, record id), in index order.
    struct TKey {
        uint16_t Field;
        std::string Word;
        int32_t RecordId;
        bool operator==(const TKey&) const = default;
    };
    // Walks index 32 from its beginning and takes each key apart. The index in use before is
    // selected again at the end, so a test can call this between two steps without losing its
    // order.
    static std::vector<TKey> Keys(TDataCursor& c) {
        const uint8_t previous = c.IndexNo();
        c.SetIndexNumber(kFullTextIndex);
        std::vector<TKey> keys;
        std::vector<uint8_t> record(c.GetRecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            const uint8_t* key = c.GetCurrentKey();
            EXPECT_EQ(key[0], 1);
            // The field number is stored high byte first, so that comparing keys byte by byte
            // sorts by field before word: field 3 is stored as 0, 3.
            const auto field = static_cast<uint16_t>(key[1] << 8 | key[2]);
            const char* text = reinterpret_cast<const char*>(key + 3);
            // The word area runs from byte 3 to byte 63, 61 bytes for at most 60 characters and a
            // zero. The bound keeps the scan out of the record id if the zero were missing.
            const std::string word(text, strnlen(text, 61));
            // The id follows at bytes 64 to 67, high byte first and with its sign bit flipped,
            // which makes byte order agree with signed order. Id 1 is stored as 80 00 00 01; the
            // exclusive or turns it back into 1.
            const uint32_t stored = uint32_t{key[64]} << 24 | uint32_t{key[65]} << 16 | uint32_t{key[66]} << 8 | key[67];
            const auto id = static_cast<int32_t>(stored ^ 0x80000000u);
            keys.push_back(TKey{field, word, id});
        }
        c.SetIndexNumber(previous);
        return keys;
    }
    // The parameter page of index 32, pinned (released by the caller), whatever its kind.
    static TPage* ParamPage(TDataCursor& c) {
        // Selecting the index comes first; the page number is then taken from the index file.
        // Tables made without parameter pages have 0 there, so this is meant for tables made by
        // Create.
        c.SelectIndex(kFullTextIndex);
        TPage* page = nullptr;
        const int32_t pageNo = c.Table()->IndexFile().GetParamPageNo(kFullTextIndex);
        EXPECT_TRUE(c.Table()->GetPage(c, pageNo, false, page));
        return page;
    }
};

TEST_F(TextIndexTest, KeysOfAnAppendedRecord) {
    TDataCursor& c = Open("T");
    uint8_t key[kKeyBufferSize];
    c.BuildTextIndexKey(3, "cat", 1, key);
    // Starting from zeros also checks the padding: the bytes between the end of the word and the
    // id must be zero, or equal words would give different keys.
    std::vector<uint8_t> expected(kTextIndexKeyLength, 0);
    expected[0] = 1;
    expected[2] = 3;
    // Words are stored in upper case, which is what makes the index blind to case.
    std::memcpy(&expected[3], "CAT", 3);
    expected[64] = 0x80;
    expected[67] = 1;
    EXPECT_EQ(std::vector<uint8_t>(key, key + kTextIndexKeyLength), expected);

    // "The" occurs twice but is a stop word, so the record gets two keys and not three.
    Append(c, "The cat, the HAT.");
    EXPECT_EQ(Keys(c), (std::vector<TKey>{{kTitle, "CAT", 1}, {kTitle, "HAT", 1}}));
    const std::string seventy(70, 'z');
    // Skipping 40 of the 70 characters leaves 30, which fits the field whole.
    Append(c, seventy.c_str() + 40);  // the field keeps 39 characters
    Append(c, "no words here", std::string(70, 'm') + " memo");
    // Keys sort by field, then word, then id, which is why the words of record 3 stand before the
    // 'Z' word of record 2. The memo's 70 letters are cut to 60, and MEMO precedes them because E
    // sorts before M.
    EXPECT_EQ(Keys(c), (std::vector<TKey>{{kTitle, "CAT", 1},
                                          {kTitle, "HAT", 1},
                                          {kTitle, "HERE", 3},
                                          {kTitle, "NO", 3},
                                          {kTitle, "WORDS", 3},
                                          {kTitle, std::string(30, 'Z'), 2},
                                          {kNotes, "MEMO", 3},
                                          {kNotes, std::string(60, 'M'), 3}}));
    EXPECT_EQ(c.IsTextIndexField(kTitle), true);
    EXPECT_EQ(c.IsTextIndexField(1), false);
}

TEST_F(TextIndexTest, SearchAndOccurrences) {
    TDataCursor& c = Open("T");
    TExpCursorServices& services = c;
    struct Case {
        const char* search;
        const char* text;
        bool found;
        int32_t occurs;
    };
    // TextSearch asks whether all search words occur, while TextOccurs adds up the matches of
    // each: "quick red" is not found but still counts 1 for "quick". Stop words are left out of
    // the search, so "the" is found even in "a fox" and counts 0. A repeated search word counts
    // once, so "fox fox" gives 2, and "do*" counts both "dog" and "door".
    const Case cases[] = {
        {"quick brown", "the quick brown fox", true, 2},
        {"quick red", "the quick brown fox", false, 1},
        {"qu*", "the quick brown fox", true, 1},
        {"the", "the quick brown fox", true, 0},
        {"The", "a fox", true, 0},
        {"", "a fox", true, 0},
        {"fox", "fox fox dog", true, 2},
        {"fox fox", "fox fox dog", true, 2},
        {"do*", "dog door", true, 2},
        {"FOX", "fox", true, 1},
        {"ca*", "dog", false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.search) + " in " + k.text);
        EXPECT_EQ(services.TextSearch(1, k.search, k.text), k.found);
        EXPECT_EQ(services.TextOccurs(1, k.search, k.text), k.occurs);
    }
}

TEST_F(TextIndexTest, ChangesTouchOnlyTheWordsThatChanged) {
    TDataCursor& c = Open("T");
    const int32_t recordNo = Append(c, "red car");
    TDataCursor::TTextKeySteps steps;
    // The new text comes before the old one. "car" is in both and its key is not touched, so two
    // steps are recorded: RED taken out, then BLUE put in.
    EXPECT_TRUE(c.UpdateTextIndexWords(kTitle, "blue car", "red car", 1, 1, recordNo, &steps));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FALSE(steps[0].Added);
    // The word starts at byte 3 and is followed by zeros, so it can be read as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&steps[0].Key[3])), "RED");
    EXPECT_TRUE(steps[1].Added);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&steps[1].Key[3])), "BLUE");
    EXPECT_EQ(Keys(c), (std::vector<TKey>{{kTitle, "BLUE", 1}, {kTitle, "CAR", 1}}));
    // Undoing the recorded steps must bring back exactly the earlier keys; a step missing from the
    // list would leave BLUE in the index or RED out of it.
    c.UndoTextKeySteps(steps);
    EXPECT_EQ(Keys(c), (std::vector<TKey>{{kTitle, "CAR", 1}, {kTitle, "RED", 1}}));
    // The texts differ in case and word order but hold the same words, so there is nothing to
    // change and the result is false.
    EXPECT_FALSE(c.UpdateTextIndexWords(kTitle, "car RED", "red car", 1, 1, recordNo));

    // The same through a modification of the record.
    std::vector<uint8_t> record = StandOn(c, recordNo);
    c.PutField(kTitle, record.data(), false, false, "blue car");
    c.ModifyRecord(record.data(), true, false);
    EXPECT_EQ(Keys(c), (std::vector<TKey>{{kTitle, "BLUE", 1}, {kTitle, "CAR", 1}}));
}

// A change that fails at its BLOB writes takes its words back with its other steps.
TEST_F(TextIndexTest, FailedChangeKeepsTheWords) {
    TDataCursor& c = Open("T");
    const int32_t first = Append(c, "red car", "old memo");
    const int32_t second = Append(c, "other");
    std::vector<uint8_t> stray = StandOn(c, second);
    int64_t size = 0;
    // This BLOB belongs to the image of the second record and is never freed here. It stays open
    // during both failing calls on the first record and is the one counted at the end.
    ASSERT_EQ(c.OpenBlob(kNotes, stray.data(), TBlobBuffer::omWrite, false, false, size), 0);
    ASSERT_EQ(c.PutBlob(kNotes, stray.data(), 0, "stray", 5, false), 0);
    // Taken before the first record is touched. Title and memo both change below, so words of both
    // fields would differ if a failed call left its steps in place.
    const std::vector<TKey> before = Keys(c);
    std::vector<uint8_t> record = StandOn(c, first);
    c.PutField(kTitle, record.data(), false, false, "blue car");
    ASSERT_EQ(c.OpenBlob(kNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
    ASSERT_EQ(c.PutBlob(kNotes, record.data(), 0, "new", 3, false), 0);
    EXPECT_EQ(ErrorCodeOf([&] { c.ModifyRecord(record.data(), true, false); }), KAVORI_MEMOCORRUPT);
    EXPECT_EQ(Keys(c), before);
    // Frees the memo buffer of the failed change, so the deletion that follows starts from the
    // record as it is stored.
    ASSERT_EQ(c.FreeBlob(kNotes, record.data(), false), 0);
    StandOn(c, first);
    EXPECT_EQ(ErrorCodeOf([&] { c.DeleteRecord(nullptr, false); }), KAVORI_MEMOCORRUPT);
    EXPECT_EQ(Keys(c), before);
    // Both records are still there, so the failed deletion has kept the record as well as its
    // words.
    EXPECT_EQ(c.GetTableRecordCount(), 2);
    EXPECT_EQ(c.OpenBlobCount(), 1u);
}

TEST_F(TextIndexTest, MemoWordsFollowTheBlob) {
    TDataCursor& c = Open("T");
    const int32_t recordNo = Append(c, "title", "alpha beta");
    EXPECT_EQ(Keys(c), (std::vector<TKey>{{kTitle, "TITLE", 1}, {kNotes, "ALPHA", 1}, {kNotes, "BETA", 1}}));
    std::vector<uint8_t> record = StandOn(c, recordNo);
    int64_t size = 0;
    ASSERT_EQ(c.OpenBlob(kNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
    // Writing at offset 0 replaces just the bytes it covers, so the old text is cut off first.
    // Here both texts have 10 bytes; with a shorter one the tail of the old memo would remain and
    // be indexed.
    ASSERT_EQ(c.TruncateBlob(kNotes, record.data(), 0, false), 0);
    ASSERT_EQ(c.PutBlob(kNotes, record.data(), 0, "beta gamma", 10, false), 0);
    c.ModifyRecord(record.data(), true, false);
    // BETA is in both memo texts and keeps its key, ALPHA goes and GAMMA comes; the title was not
    // changed.
    EXPECT_EQ(Keys(c), (std::vector<TKey>{{kTitle, "TITLE", 1}, {kNotes, "BETA", 1}, {kNotes, "GAMMA", 1}}));
    record = StandOn(c, recordNo);
    c.DeleteRecord(record.data(), false);
    EXPECT_EQ(Keys(c), std::vector<TKey>{});
}

// A copied record is indexed from its fields, its memo read through its BLOB.
TEST_F(TextIndexTest, CopiedRecordGetsItsWords) {
    TDataCursor& c = Open("T");
    const int32_t recordNo = Append(c, "copied title", "memo text");
    const std::vector<TKey> all = Keys(c);
    ASSERT_EQ(all.size(), 4u);
    // Taking the words out by hand leaves a stored record without keys, the state
    // AddRecordTextWords has to complete.
    c.DeleteTextIndexWords(kTitle, "copied title", 1);
    c.DeleteTextIndexWords(kNotes, "memo text", 1);
    EXPECT_EQ(Keys(c), std::vector<TKey>{});
    std::vector<uint8_t> record = StandOn(c, recordNo);
    c.AddRecordTextWords(record.data());
    EXPECT_EQ(Keys(c), all);
    // The memo had to be opened to read its words, and that BLOB must not stay open afterwards.
    EXPECT_EQ(c.OpenBlobCount(), 0u);
    EXPECT_GT(TDataCursor::GetRecordId(record.data()), 0);
}

TEST_F(TextIndexTest, ParametersDefaultsAndAnEmptyList) {
    {
        // A table made without parameter pages.
        testing::MakeTable(*db, "P");
        TDataCursor& p = Open("P");
        // Page number 0 means that the index has no parameter page, so the defaults must come from
        // the code and not from the table.
        ASSERT_EQ(p.Table()->IndexFile().GetParamPageNo(kFullTextIndex), 0);
        EXPECT_EQ(p.GetTextIndexStopWords().Count(), 22);
        EXPECT_EQ(p.GetTextIndexSpaceChars(), BuildSpaceChars());
        // Both search words are default stop words. Nothing is left to look for, and such a search
        // matches any text.
        EXPECT_TRUE(p.TextSearch(0, "and the", "nothing"));
    }
    {
        TDataCursor& c = Open("T");
        EXPECT_EQ(c.GetTextIndexStopWords().Count(), 22);
        EXPECT_EQ(c.GetTextIndexSpaceChars(), BuildSpaceChars());
        EXPECT_EQ(c.GetTextIndexIncludeChars(), BuildIncludeChars());
    }
    // The list is empty but not null, so it must be kept as it is and not replaced by the 22
    // default words.
    TLanguageStringList none;
    Create("E", &none, StrToCharSet(" "));
    TDataCursor& e = Open("E");
    EXPECT_EQ(e.GetTextIndexStopWords().Count(), 0);
    EXPECT_EQ(e.GetTextIndexSpaceChars(), StrToCharSet(" "));
    // Without stop words "the" is a word like others: it has to occur in the text, and it gets a
    // key of its own below.
    EXPECT_TRUE(e.TextSearch(0, "the", "the end"));
    EXPECT_FALSE(e.TextSearch(0, "the", "an end"));
    Append(e, "the end");
    EXPECT_EQ(Keys(e), (std::vector<TKey>{{kTitle, "END", 1}, {kTitle, "THE", 1}}));
}

// Loading the parameters lets go of a read lock only when it took it itself.
TEST_F(TextIndexTest, LoadingKeepsTheCallersReadLock) {
    TDataCursor& held = Open("T");
    held.BeginRead();
    ASSERT_TRUE(held.Table()->HoldsReadLock());
    EXPECT_EQ(held.GetTextIndexStopWords().Count(), 22);
    EXPECT_TRUE(held.Table()->HoldsReadLock());
    held.EndRead();

    TDataCursor& other = Open("T");
    // No BeginRead precedes this load, so a read lock taken for it has to be released again before
    // the call returns.
    other.Table()->DiscardBuffers(true, false);
    EXPECT_EQ(other.GetTextIndexStopWords().Count(), 22);
    EXPECT_FALSE(other.Table()->HoldsReadLock());
}

TEST_F(TextIndexTest, LongListsContinueOnFurtherPages) {
    // Items of 24 bytes (length and 20 characters): 169 words fill the first page up to byte 4060;
    // the 170th word's length still fits, its characters go to the next page.
    TLanguageStringList words;
    // The numbers are padded with zeros, so sorted order equals numeric order and words[169] is
    // the word made for i = 169.
    words.SetSorted(true);
    for (int i = 0; i < 400; ++i) {
        char word[21];
        // The letter and 19 digits make 20 characters, and the buffer has one more for the zero.
        std::snprintf(word, sizeof word, "W%019d", i);
        words.Add(word);
    }
    Create("L", &words, {});
    TDataCursor& c = Open("L");
    EXPECT_EQ(c.GetTextIndexStopWords().Items(), words.Items());
    EXPECT_EQ(c.GetTextIndexIncludeChars(), BuildIncludeChars());
    TPage* first = ParamPage(c);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LoadLE<int32_t>(first->Data), 400);
    // The count takes 4 bytes and 169 items take 169 * 24 = 4056, so the length of the next word
    // stands at 4060.
    EXPECT_EQ(LoadLE<int32_t>(first->Data + 4060), 20);
    // Copied before the release, because the page must not be read once it is no longer pinned.
    const int32_t second = first->NextPage;
    c.Table()->ReleasePage(first);
    ASSERT_NE(second, 0);
    TPage* page = nullptr;
    ASSERT_TRUE(c.Table()->GetPage(c, second, false, page));
    EXPECT_EQ(page->Kind, pkParameter);
    // The second page begins with the characters themselves; the length is not repeated there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->Data), 20), words[169]);
    const int32_t third = page->NextPage;
    c.Table()->ReleasePage(page);
    ASSERT_NE(third, 0);
    c.Close(false);

    // A shorter list gives the surplus pages back.
    c.Open();
    TLanguageStringList few;
    few.Add("ONE");
    c.SetTextIndexParams(&few, BuildSpaceChars(), BuildIncludeChars());
    c.Close(false);
    c.Open();
    EXPECT_EQ(c.GetTextIndexStopWords().Items(), std::vector<std::string>{"ONE"});
    first = ParamPage(c);
    EXPECT_EQ(first->NextPage, 0);
    c.Table()->ReleasePage(first);
    // The first page stays in use and the other two become free. The free list puts the page freed
    // last at its head: it starts at the third page, whose NextPage leads to the second.
    EXPECT_EQ(c.Table()->IndexFile().GetFirstFreePage(kFullTextIndex), third);
    ASSERT_TRUE(c.Table()->GetPage(c, third, false, page));
    EXPECT_EQ(page->NextPage, second);
    c.Table()->ReleasePage(page);
}

TEST_F(TextIndexTest, DamagedParameterPages) {
    // Each case zeroes the page and writes a count at byte 0 and a length at byte 4. With a count
    // of 0 there are no words, so that length belongs to the first character set, as in the case
    // of length 31.
    struct Case {
        const char* what;
        int32_t count;
        int32_t length;  // of the first item after the count
        bool leafKind;
    };
    // The first case has a plausible count and length, so the page kind alone must be refused. In
    // the last, 2000 empty items need 4 + 2000 * 4 = 8004 bytes, more than one page holds, and no
    // page follows.
    const Case cases[] = {
        {"page of another kind", 22, 1, true},  {"negative count", -1, 0, false},
        {"negative length", 1, -1, false},      {"item of 4084 bytes", 1, 4084, false},
        {"stop word of 256 bytes", 1, 256, false}, {"set length 31", 0, 31, false},
        {"no next page", 2000, 0, false},
    };
    TDataCursor& owner = Open("T");
    TPage* page = ParamPage(owner);
    ASSERT_NE(page, nullptr);
    // The bytes are copied while the page is pinned; each round restores them, so no case sees the
    // damage of the one before.
    const std::vector<uint8_t> saved(page->Data, page->Data + kPageDataSize);
    owner.Table()->ReleasePage(page);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        page = ParamPage(owner);
        std::memset(page->Data, 0, kPageDataSize);
        StoreLE<int32_t>(page->Data, k.count);
        StoreLE<int32_t>(page->Data + 4, k.length);
        if (k.leafKind) page->Kind = pkLeaf;
        owner.Table()->ReleasePage(page);
        // A new cursor for each case has no parameters loaded yet, so it has to read the damaged
        // page.
        TDataCursor reader(db);
        reader.SetTableName("T");
        reader.Open();
        const auto error = testing::EngineErrorOf([&] { reader.GetTextIndexStopWords(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->ErrorCode, KAVORI_INDEXCORRUPT);
        EXPECT_NE(std::string(error->what()).find("Index page buffers corrupt in the table 'T'"), std::string::npos);
        // Nothing was loaded: the next use reads again.
        EXPECT_EQ(ErrorCodeOf([&] { reader.TextSearch(0, "a", "a"); }), KAVORI_INDEXCORRUPT);
        reader.Close(true);
        page = ParamPage(owner);
        // The kind is not part of the saved data, so it is set back separately; otherwise the
        // first case would make all later ones fail for the wrong reason.
        page->Kind = pkParameter;
        std::memcpy(page->Data, saved.data(), saved.size());
        owner.Table()->ReleasePage(page);
    }
    // Shows that the page was fully restored, so the errors above came from the damage of each
    // case.
    TDataCursor reader(db);
    reader.SetTableName("T");
    reader.Open();
    EXPECT_EQ(reader.GetTextIndexStopWords().Count(), 22);
}

TEST_F(TextIndexTest, EmptyTableKeepsTheParameters) {
    TLanguageStringList zap;
    zap.Add("ZAP");
    // Both parameters differ from the defaults, so a table that fell back to defaults after
    // emptying would be noticed.
    Create("Z", &zap, StrToCharSet(" ;"));
    TDataCursor c(db);
    c.SetTableName("Z");
    // Exclusive access has to be asked for before opening, since EmptyTable refuses a shared
    // cursor.
    c.SetExclusive(true);
    c.Open();
    Append(c, "zap one;two", "memo words");
    Append(c, "three");
    // Makes sure there are BLOB blocks to give back; without this the zero checked below would
    // prove nothing.
    EXPECT_GT(c.GetBlobBlockTotal(), 0);
    c.EmptyTable();
    EXPECT_EQ(c.GetTableRecordCount(), 0);
    EXPECT_EQ(c.GetPhysicalRecordTotal(), 0);
    EXPECT_EQ(c.GetBlobBlockTotal(), 0);
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_TRUE(c.BeforeFirst());
    EXPECT_EQ(Keys(c), std::vector<TKey>{});
    // The exclusive cursor is closed before the table is opened again for sharing.
    c.Close(false);

    TDataCursor& reader = Open("Z");
    EXPECT_EQ(reader.GetTextIndexStopWords().Items(), std::vector<std::string>{"ZAP"});
    EXPECT_EQ(reader.GetTextIndexSpaceChars(), StrToCharSet(" ;"));
    Append(reader, "zap four;five");
    // The kept parameters are at work here: ZAP is left out and ';' separates the other two words.
    // The record gets id 1 again although two records were appended before the emptying.
    EXPECT_EQ(Keys(reader), (std::vector<TKey>{{kTitle, "FIVE", 1}, {kTitle, "FOUR", 1}}));

    // Emptying needs an exclusive cursor.
    EXPECT_EQ(ErrorCodeOf([&] { reader.EmptyTable(); }), KAVORI_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace kavori
