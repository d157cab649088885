// The full-text parameters a new table starts with: the default stop words sorted under the
// table's collation and the default character sets, unless the creation brings its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::IndexDesc;
using testing::MakeField;

class TextIndexDefaultsTest : public testing::DirectoryTest {
protected:
    void Create(const std::string& name, const TLanguageStringList* stopWords, const TCharSet& space) {
        std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                               MakeField(2, "Title", ftString, 0, 40)};
        std::vector<TIndexDescImage> indexes(kFullTextIndex + 1);
        indexes[0] = IndexDesc("", {}, true);
        indexes[kFullTextIndex] = IndexDesc("Words", {2}, false);
        TDataCursor cursor(db);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 0, indexes, true, stopWords, space, TCharSet{},
                           false);
    }
};

// Tables made one after the other, with and without stop words of their own: each gets exactly
// its own, or the defaults as a list sorted word by word gives them; a list of its own changes
// nothing for the tables made after it.
TEST_F(TextIndexDefaultsTest, EachNewTableGetsItsOwnWordsOrTheDefaults) {
    TLanguageStringList defaults(0, 0);
    defaults.SetSorted(true);
    TCharSet defaultSpace{};
    TCharSet defaultInclude{};
    InitTextIndexDefaults(defaults, defaultSpace, defaultInclude);
    ASSERT_EQ(defaults.Count(), 22);

    TLanguageStringList own;
    own.Add("zap");
    own.Add("Beta");
    own.Add("ZAP");
    TLanguageStringList none;
    struct Case {
        const char* table;
        const TLanguageStringList* words;
        TCharSet space;
        std::vector<std::string> expectedWords;
        TCharSet expectedSpace;
    };
    const Case cases[] = {
        {"A", nullptr, {}, defaults.Items(), defaultSpace},
        {"B", &own, StrToCharSet(" "), {"Beta", "zap"}, StrToCharSet(" ")},
        {"C", &none, {}, {}, defaultSpace},
        {"D", nullptr, StrToCharSet(" ;"), defaults.Items(), StrToCharSet(" ;")},
        {"E", nullptr, {}, defaults.Items(), defaultSpace},
    };
    for (const Case& row : cases) Create(row.table, row.words, row.space);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.table);
        TDataCursor& c = Open(row.table);
        const TLanguageStringList& words = c.GetTextIndexStopWords();
        EXPECT_EQ(words.Items(), row.expectedWords);
        EXPECT_EQ(c.GetTextIndexSpaceChars(), row.expectedSpace);
        EXPECT_EQ(c.GetTextIndexIncludeChars(), defaultInclude);
        // The words are found as a sorted list finds them, and new ones go in their place.
        for (const std::string& word : row.expectedWords) EXPECT_GE(words.IndexOf(word), 0) << word;
        TLanguageStringList more = words;
        more.SetSorted(true);
        more.Add("mid");
        EXPECT_TRUE(std::is_sorted(more.Items().begin(), more.Items().end(),
                                   [&](const std::string& a, const std::string& b) { return more.CompareItems(a, b) < 0; }));
    }
    // Stop words are left out of the index.
    TDataCursor& e = Open("E");
    EXPECT_TRUE(e.TextSearch(0, "the", "nothing"));
    TDataCursor& b = Open("B");
    EXPECT_FALSE(b.TextSearch(0, "the", "nothing"));
    EXPECT_TRUE(b.TextSearch(0, "beta", "nothing"));
}

}  // namespace
}  // namespace kavori
