// TEXTSEARCH in filters: the comparisons index 32 answers, and that the index, reading the records
// and evaluating the filter on every record select the same records.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/blob_file.h"
#include "filter_test_support.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;

// These numbers must match the ones Create gives to MakeField, because the index descriptions and
// the loaded rows refer to fields by number.
constexpr uint16_t kTitle = 2;
constexpr uint16_t kNotes = 3;
constexpr uint16_t kOther = 4;

// A missing title is never put into the record image. A missing memo and an empty one are loaded
// alike: neither opens a BLOB.
struct Row {
    std::optional<std::string> title;
    std::optional<std::string> notes;
};

// [ID auto-increment, Title string(40), Notes memo, Other string(10)]. "Keyed" has index 32 over
// Title and Notes, "Plain" over Other alone, so its TEXTSEARCH filters on Title and Notes are read
// record by record; both have the default stop words and the language of the test's parameter.
class TextFilterTest : public testing::DirectoryTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    // Both tables get the same twelve rows in the same order, so one expected set of ids serves
    // for both. ID is auto-incremented, so a row's id is its position in the list counted from
    // one; inserting a row in the middle would shift the ids in the cases below.
    void SetUp() override {
        DirectoryTest::SetUp();
        Create("Keyed", {kTitle, kNotes});
        Create("Plain", {kOther});
        TDataCursor& keyed = Open("Keyed");
        TDataCursor& plain = Open("Plain");
        const std::vector<Row> rows = {
            {"the quick brown fox", "brown bear"},
            {"quick red car", std::nullopt},
            {"Quiet brown dog", "the quick memo"},
            {"the", "quick brown"},
            {"", ""},
            {std::nullopt, "fox and dog"},
            {"brown QUICK", "quest"},
            {"quickly done", std::nullopt},
            {"a fox and the hound", "brownish"},
            {"thermal quest", "the and of"},
            {"deleted quick brown", std::nullopt},
            {"red fox", "quick"},
        };
        std::vector<std::vector<uint8_t>> stored;
        for (const Row& row : rows) {
            // Each row leaves two images, Keyed first, so row n counted from zero lands in
            // stored[2n] and stored[2n + 1]. Record 11 is row 10, which is why its deletion uses
            // stored[20] and stored[21].
            for (TDataCursor* c : {&keyed, &plain}) {
                std::vector<uint8_t> record(c->GetRecordSize(), 0);
                if (row.title) c->PutField(kTitle, record.data(), false, false, row.title->c_str());
                if (row.notes && !row.notes->empty()) {
                    int64_t size = 0;
                    // The BLOB is opened through the image that LoadRecord stores afterwards, so
                    // the memo has to be written before the record is loaded.
                    EXPECT_EQ(c->OpenBlob(kNotes, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
                    EXPECT_EQ(c->PutBlob(kNotes, record.data(), 0, row.notes->data(),
                                         static_cast<int64_t>(row.notes->size()), false),
                              0);
                }
                // The slot is added first because LoadRecord fills it through the pointer.
                stored.emplace_back();
                LoadRecord(*c, record, &stored.back());
            }
        }
        // Record 11 goes again: its keys leave index 32, its slot stays behind.
        testing::DeleteRecord(keyed, stored[20]);
        testing::DeleteRecord(plain, stored[21]);
    }

    void Create(const std::string& name, std::vector<uint16_t> textFields) {
        std::vector<TFieldDescImage> fields = {
            MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(kTitle, "Title", ftString, 0, 40),
            MakeField(kNotes, "Notes", ftBlob, fstMemo), MakeField(kOther, "Other", ftString, 0, 10)};
        // The position in this vector is the index number, so it has to reach up to
        // kFullTextIndex; the entries in between stay default-constructed.
        std::vector<TIndexDescImage> indexes(kFullTextIndex + 1);
        indexes[0] = IndexDesc("", {}, true);
        indexes[kFullTextIndex] = IndexDesc("Words", textFields, false);
        TDataCursor cursor(db);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.CreateTable(GetParam(), 0, 1, 0, false, "", "", 512, fields, 0, indexes, true, nullptr, TCharSet{}, TCharSet{},
                           false);
    }

    static std::set<int32_t> Ids(TDataCursor& c) { return testing::ViewIds(c); }
    static std::set<int32_t> Evaluated(TDataCursor& c, const TFilter& filter) {
        return testing::EvaluatedIds(c, filter);
    }

    struct Selection {
        std::set<int32_t> ids;
        std::set<int32_t> evaluated;
        uint8_t level = 0;
        int64_t reads = 0;
    };
    // Runs one filter in two ways on the same cursor: by evaluating it on the records and by
    // activating it. The filter is dropped at the end, so the next case starts without it.
    static Selection Select(TDataCursor& c, const char* text) {
        TFilterOptions options;
        options.Text = text;
        TFilter* filter = c.AddFilter(options);
        Selection selection;
        selection.level = filter->OptimizeLevel;
        selection.evaluated = Evaluated(c, *filter);
        // The counter is compared with its value just before activation, so reads made by the
        // evaluation above do not count. The difference is taken before Ids walks the view, so it
        // covers the activation alone.
        const int64_t before = c.FilterRecordReads();
        c.ActivateFilter(filter);
        selection.reads = c.FilterRecordReads() - before;
        selection.ids = Ids(c);
        c.DropFilter(filter);
        return selection;
    }
};

TEST_P(TextFilterTest, IndexScanAndEvaluationAgree) {
    TDataCursor& keyed = Open("Keyed");
    TDataCursor& plain = Open("Plain");
    struct Case {
        // The filter is run unchanged on both tables; the expected ids do not depend on the table
        // or the language, but the level does.
        const char* text;
        uint8_t level;  // on Keyed
        std::set<int32_t> ids;
        // Prefixes go through index 32 only on a table without a language.
        bool prefix = false;
    };
    // Id 11 is absent because SetUp deletes that record. Its title, "deleted quick brown", would
    // match several cases, so a key left behind in index 32 would show up as an extra id.
    const std::set<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
    // A search needs all its words, in whatever order and case: 'quick brown' finds record 1 ("the
    // quick brown fox") and record 7 ("brown QUICK"). Record 8 ("quickly done") is found by 'qu*'
    // but not by 'quick', since a word without the star must match whole.
    const Case cases[] = {
        {"TEXTSEARCH('quick brown' IN Title) = True", 2, {1, 7}},
        {"TEXTSEARCH('quick brown' IN Title)", 2, {1, 7}},
        {"TEXTSEARCH('quick brown' IN Title) <> False", 2, {1, 7}},
        {"TEXTSEARCH('Brown  QUICK' IN Title) = True", 2, {1, 7}},
        // Scanned: the index answers only "= True" and "<> False".
        {"TEXTSEARCH('quick brown' IN Title) = False", 0, {2, 3, 4, 5, 6, 8, 9, 10, 12}},
        {"TEXTSEARCH('quick brown' IN Title) <> True", 0, {2, 3, 4, 5, 6, 8, 9, 10, 12}},
        {"TEXTSEARCH('qu*' IN Title) = True", 2, {1, 2, 3, 7, 8, 10}, true},
        {"TEXTSEARCH('qu* brown' IN Notes) = True", 2, {4}, true},
        {"TEXTSEARCH('brown' IN Title) = True", 2, {1, 3, 7}},
        {"TEXTSEARCH('brown' IN Notes) = True", 2, {1, 4}},
        {"TEXTSEARCH('br*' IN Notes) = True", 2, {1, 4, 9}, true},
        // Stop words only: every record, NULL and empty texts too.
        {"TEXTSEARCH('the' IN Title) = True", 2, all},
        {"TEXTSEARCH('The AND of' IN Notes) <> False", 2, all},
        {"TEXTSEARCH('' IN Notes) = True", 2, all},
        {"TEXTSEARCH('the fox' IN Title) = True", 2, {1, 9, 12}},
        {"TEXTSEARCH('zebra' IN Title) = True", 2, {}},
        // A prefix that begins a stop word (THE) matches it in the text, which index 32 leaves out.
        {"TEXTSEARCH('th*' IN Title) = True", 0, {1, 4, 9, 10}},
        {"TEXTSEARCH('fox' IN Title) = True AND ID > 5", 1, {9, 12}},
        {"TEXTSEARCH('fox' IN Title) OR TEXTSEARCH('dog' IN Notes)", 2, {1, 6, 9, 12}},
        {"NOT TEXTSEARCH('quick' IN Title)", 2, {3, 4, 5, 6, 8, 9, 10, 12}},
        {"TEXTSEARCH('quick' IN Title) = True AND TEXTSEARCH('quick' IN Notes) = True", 2, {}},
        {"TEXTSEARCH('quick' IN Notes) = True AND NOT TEXTSEARCH('red' IN Title)", 2, {3, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const Selection indexed = Select(keyed, k.text);
        // With a language, a prefix case falls to level 0 while its ids stay the same: 'qu*' is
        // expected at level 2 for parameter 0 and at level 0 for the other one.
        const uint8_t level = k.prefix && GetParam() != 0 ? 0 : k.level;
        EXPECT_EQ(indexed.level, level);
        EXPECT_EQ(indexed.ids, k.ids);
        EXPECT_EQ(indexed.evaluated, k.ids);
        // At level 2 the index alone gives the answer, so activation may read no record. The other
        // levels have to read some, and their number is not checked.
        if (level == 2) {
            EXPECT_EQ(indexed.reads, 0);
        }
        const Selection scanned = Select(plain, k.text);
        // Index 32 of Plain covers neither Title nor Notes, so the level is 0 for each case, even
        // where Keyed reaches 1 or 2.
        EXPECT_EQ(scanned.level, 0);
        EXPECT_EQ(scanned.ids, k.ids);
        EXPECT_EQ(scanned.evaluated, k.ids);
    }
}

// The whole suite runs once per language value, since the language decides whether prefixes can
// use the index.
INSTANTIATE_TEST_SUITE_P(Languages, TextFilterTest, ::testing::Values(uint16_t{0}, uint16_t{0x0409}),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             // These strings become part of the test names, so they must be
                             // distinct and made of characters GoogleTest accepts there.
                             return std::string(info.param == 0 ? "NoLanguage" : "English");
                         });

}  // namespace
}  // namespace kavori
