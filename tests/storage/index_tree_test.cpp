// Long random insert and delete sequences against a reference model, and damaged pages.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <set>

#include "index_test_support.h"

namespace kavori {
namespace {

using namespace indextest;

constexpr uint16_t kKeyLength = 160;  // 24 entries per uncompressed leaf or branch page

// One parameter set of the suite. The flags after Unique default to false, so an entry in the list
// at the end of the suite spells out its values only up to the last one that differs.
struct Config {
    uint8_t Compression;
    bool Unique;
    bool Encrypted = false;
    bool Temporary = false;
    bool NoCount = false;
    bool ByteOrder = false;  // the page searches compare the keys themselves
};

// Serves both as the text in failure messages and as the source of the test names, so two
// configurations must never give the same text: a new flag has to add its own word here.
std::string Describe(const Config& c) {
    return "mode " + std::to_string(c.Compression) + (c.Unique ? " unique" : " non-unique") +
           (c.Encrypted ? " encrypted" : "") + (c.Temporary ? " temporary" : "") + (c.NoCount ? " no-count" : "") + (c.ByteOrder ? " byte-order" : "");
}

// Keys with shared beginnings and trailing zeros, so that every compression has work to do. Long
// tails keep compressed leaves from packing so densely that the tree stays shallow.
class KeyMaker {
public:
    // The seed fixes everything: six beginnings of 0 to 89 bytes are drawn here from the four
    // values 0, 1, 'a' and 'b', and later draws continue from the same generator.
    KeyMaker(uint32_t seed, bool unique, bool longTails = false) : Random(seed), Unique(unique), LongTails(longTails) {
        for (int i = 0; i < 6; ++i) {
            Bytes prefix(Random() % 90, 0);
            for (uint8_t& b : prefix) b = static_cast<uint8_t>("\0\1ab"[Random() % 4]);
            Prefixes.push_back(prefix);
        }
    }
    // Builds a key from the byte 1, one of the six beginnings, a tail of values 0 to 3, and zeros
    // up to the full length. Non-unique keys end in a running number and so never repeat; unique
    // ones can, which is why callers look in their model before adding.
    Bytes Make() {
        Bytes key(kKeyLength, 0);
        key[0] = 1;
        const Bytes& prefix = Prefixes[Random() % Prefixes.size()];
        std::copy(prefix.begin(), prefix.end(), key.begin() + 1);
        // The last four bytes of a non-unique key stay free for the record number. A beginning of
        // 89 bytes with a tail of 149 would run to byte 238, so the loop below stops at 156, or at
        // 160 for unique keys.
        const size_t fieldEnd = Unique ? kKeyLength : kKeyLength - 4;
        // Long tails have 60 to 149 bytes. Short ones have 1 to 24 bytes in unique keys and 0 to 2
        // in non-unique ones, where the record number already tells the keys apart.
        const size_t tail = LongTails ? Random() % 90 + 60 : Unique ? Random() % 24 + 1 : Random() % 3;
        for (size_t i = 0; i < tail && 1 + prefix.size() + i < fieldEnd; ++i) {
            key[1 + prefix.size() + i] = static_cast<uint8_t>(Random() % 4);
        }
        if (!Unique) {
            // Stored with the high byte first, so that byte order follows number order: record 258
            // puts 1 in byte 158 and 2 in byte 159.
            const uint32_t id = ++RecordId;
            for (int i = 0; i < 4; ++i) key[kKeyLength - 1 - i] = static_cast<uint8_t>(id >> (8 * i));
        }
        return key;
    }
    // Public because the tests draw their own choices from it as well. Keys and operations thus
    // come from one sequence, and one extra draw anywhere changes everything after it.
    std::mt19937 Random;

private:
    bool Unique;
    bool LongTails;
    uint32_t RecordId = 0;
    std::vector<Bytes> Prefixes;
};

// Holds the scratch folder, the fake table and the cursor that the index files work with. Create
// and Reopen hand out the file object, and Check compares its tree with a model and records the
// depths met.
class IndexTreeTest : public ::testing::TestWithParam<Config> {
protected:
    void SetUp() override {
        table.Private = folder.Path;
        table.Encrypted = GetParam().Encrypted;
        // Two pages per index (the default) keeps eviction and write-back busy; the others run faster.
        table.Session.IndexCacheBytes = GetParam().Encrypted || GetParam().NoCount || GetParam().Temporary ? 16384 : 1 << 20;
        // The key is one leading byte, the field and, if non-unique, four bytes of record number:
        // 1 + 159, or 1 + 155 + 4, both giving 160. KeyMaker lays its keys out to the same
        // measure.
        table.Shape = {MakeField(1, "K", ftBytes, 0, static_cast<uint8_t>(kKeyLength - 1 - (GetParam().Unique ? 0 : 4)))};
        cursor.Order = GetParam().ByteOrder ? TKeyOrder::Bytes : TKeyOrder::Cursor;
    }
    // Adds a primary index first and then the "keys" index, which the tests fill. The no-count
    // flag is patched into the descriptor image before AddIndexDesc receives it.
    std::unique_ptr<TIndexFile> Create() {
        const Config& c = GetParam();
        auto file = std::make_unique<TIndexFile>(table);
        file->FileName = folder.File("tree.IDX");
        file->CreateFile();
        file->SetPrimaryIndexDesc(MakeDesc("", GetFieldKeySize(table.Shape[0].data()) + 1, true, kcNone, {1}).data());
        TIndexDescImage desc = MakeDesc("keys", kKeyLength, c.Unique, c.Compression, {1}, c.Temporary);
        desc[kIdxDescNoCountOfs] = c.NoCount ? 1 : 0;
        file->AddIndexDesc(desc.data());
        return file;
    }
    // Takes the file over and returns a new object on the same name, so the caller must store the
    // result. Pages and header are written before the close, and the old object is gone before the
    // new one opens; a check that follows therefore depends on what reached the file.
    std::unique_ptr<TIndexFile> Reopen(std::unique_ptr<TIndexFile> file) {
        file->WritePages(false);
        file->WriteHeader(true);
        file->Close();
        file.reset();
        auto reopened = std::make_unique<TIndexFile>(table);
        reopened->FileName = folder.File("tree.IDX");
        reopened->Open();
        reopened->CheckHeader();
        return reopened;
    }
    // The tree holds exactly the model's keys and links, with exact counts and no lost page.
    void Check(TIndexFile& file, const std::map<Bytes, int32_t>& model, const char* when, int step) {
        // The walk and the model advance side by side, which works because the map's bytewise
        // order is also the order expected of the tree. An extra key clears the flag without
        // moving past the model's end, and keys missing at the tail show up in the entry count.
        // The assertions leave just this function, so callers must test HasFatalFailure
        // themselves.
        TreeWalk walk;
        auto it = model.begin();
        bool same = true;
        walk.Visitor = [&](const uint8_t* key, int32_t link) {
            if (it == model.end() || std::memcmp(key, it->first.data(), kKeyLength) != 0 || link != it->second) {
                same = false;
            }
            if (it != model.end()) ++it;
        };
        WalkTree(file, cursor, walk);
        ASSERT_EQ(walk.EntryCount, model.size()) << when << " step " << step;
        ASSERT_TRUE(same) << when << " step " << step;
        PeakDepth = std::max(PeakDepth, walk.Depth);
        DepthsSeen.insert(walk.Depth);
        // Every page must be either in the tree or on the free chain: with 3 tree pages and 2 free
        // ones the page count has to be 5. Temporary indexes are left out of this comparison.
        const int32_t pages = GetParam().Temporary ? 0 : file.GetPageCount();
        if (!GetParam().Temporary) {
            ASSERT_EQ(walk.TreePages.size() + walk.FreePages.size(), static_cast<size_t>(pages))
                << when << " step " << step;
        }
    }

    ScratchDir folder;
    FakeTable table;
    ByteCursor cursor{1};
    int PeakDepth = 0;
    std::set<int> DepthsSeen;
};

// Runs 1400 steps that mostly insert, 800 that mostly delete and 600 that mostly insert again,
// which leaves roughly 700, 300 and 540 entries. The tree is then reopened, drained and refilled,
// except that a temporary index skips the reopening and the refill.
TEST_P(IndexTreeTest, RandomInsertsAndDeletesMatchTheModel) {
    const Config& c = GetParam();
    // Configurations with the same compression and uniqueness share a seed, so the encrypted run,
    // for example, repeats the operations of its plain counterpart.
    KeyMaker keys(1234 + c.Compression * 10 + (c.Unique ? 1 : 0), c.Unique, c.Compression != kcNone);
    std::map<Bytes, int32_t> model;
    // Repeats the model's keys in a vector, since a random entry can be picked there by position.
    // Both must change together.
    std::vector<Bytes> present;
    auto file = Create();
    int32_t nextLink = 1;
    size_t peakPages = 0;
    auto step = [&](int n, int insertPercent) {
        // An empty tree forces an insert, which also keeps the modulo by present.size() below from
        // dividing by zero.
        const bool insert = present.empty() || static_cast<int>(keys.Random() % 100) < insertPercent;
        if (insert) {
            Bytes key = keys.Make();
            // A repeated key ends the step with nothing changed and no check, so the number of
            // steps is an upper bound for the inserts.
            if (model.count(key)) return;
            file->AddKey(cursor, key.data(), nextLink);
            model[key] = nextLink++;
            present.push_back(key);
        } else {
            const size_t at = keys.Random() % present.size();
            // The key at this position is still needed by the model's erase, so the vector entry
            // may be overwritten only after that. Moving the last key into the gap avoids shifting
            // the rest.
            ASSERT_EQ(file->DeleteKey(cursor, present[at].data()), TDescent::Done) << "step " << n;
            model.erase(present[at]);
            present[at] = present.back();
            present.pop_back();
        }
        Check(*file, model, "live", n);
        peakPages = std::max<size_t>(peakPages, static_cast<size_t>(file->GetNextPageNo(1) - 1));
    };
    for (int n = 0; n < 1400; ++n) {
        step(n, 75);
        // A failed assertion inside the lambda or Check returns from that function alone; without
        // this test the loop would go on with a tree that no longer matches the model.
        if (HasFatalFailure()) return;
    }
    const int32_t pagesAtPeak = file->GetNextPageNo(1);
    for (int n = 1400; n < 2200; ++n) {
        step(n, 25);
        if (HasFatalFailure()) return;
    }
    for (int n = 2200; n < 2800; ++n) {
        step(n, 70);
        if (HasFatalFailure()) return;
    }
    // Growing back to the first peak reuses the freed pages instead of extending the file much.
    EXPECT_LE(file->GetNextPageNo(1), pagesAtPeak + 8) << Describe(c);
    // Branch pages hold 24 keys: the tree grows to three levels, so branch pages split and merge too.
    EXPECT_GE(PeakDepth, 3) << Describe(c);
    auto removeAt = [&](size_t at) {
        ASSERT_EQ(file->DeleteKey(cursor, present[at].data()), TDescent::Done);
        model.erase(present[at]);
        present[at] = present.back();
        present.pop_back();
    };
    if (!c.Temporary) {
        file = Reopen(std::move(file));
        Check(*file, model, "reopened", 0);
        // These deletes work on pages loaded from the file. They are checked once at the end,
        // first in the live object and then again after another reopening.
        for (int n = 0; n < 300 && !present.empty(); ++n) {
            removeAt(keys.Random() % present.size());
            if (HasFatalFailure()) return;
        }
        Check(*file, model, "after deletes", 0);
        file = Reopen(std::move(file));
        Check(*file, model, "reopened again", 0);
    }
    // Down to nothing: the root collapses level by level to a root leaf, which is freed at the end.
    DepthsSeen.clear();
    for (int n = 0; !present.empty(); ++n) {
        removeAt(keys.Random() % present.size());
        if (HasFatalFailure()) return;
        Check(*file, model, "draining", n);
        if (HasFatalFailure()) return;
    }
    // The set was cleared before the drain, so depths 1 and 2 must have been passed on the way
    // down and not just while the tree first grew.
    EXPECT_TRUE(DepthsSeen.count(1) && DepthsSeen.count(2)) << Describe(c);
    // Root page number 0 stands for a tree without pages.
    EXPECT_EQ(file->GetRootPageNo(1), 0) << Describe(c);
    if (c.Temporary) return;
    const int32_t pages = file->GetNextPageNo(1);
    file = Reopen(std::move(file));
    Check(*file, model, "reopened empty", 0);
    // Every page is on the free chain, and a new tree takes them before the file grows.
    for (int n = 0; n < 200; ++n) {
        // The vector of present keys is not updated here, because no random delete follows.
        Bytes key = keys.Make();
        if (model.count(key)) continue;
        file->AddKey(cursor, key.data(), nextLink);
        model[key] = nextLink++;
    }
    Check(*file, model, "refilled", 0);
    // The next page number must not have moved: all pages of the refilled tree came from the free
    // chain.
    EXPECT_EQ(file->GetNextPageNo(1), pages) << Describe(c);
}

// Keys that come in increasing order go straight to the last leaf. Between them run look-ups above
// the last key and of keys present, deletes of the last keys (which empty and merge the pages at
// the tree's right edge) and keys below the last one: the tree stays the model's at every step.
TEST_P(IndexTreeTest, IncreasingKeysMatchTheModel) {
    const Config& c = GetParam();
    KeyMaker keys(4321 + c.Compression * 10 + (c.Unique ? 1 : 0), c.Unique, c.Compression != kcNone);
    // The set drops repeats and returns its keys in ascending byte order. Of the 1200 keys, 120
    // are held back and 1080 are added in rising order.
    std::set<Bytes> made;
    while (made.size() < 1200) made.insert(keys.Make());
    std::vector<Bytes> rising;
    std::vector<Bytes> heldBack;  // every tenth key, added later below the last one
    size_t counted = 0;
    for (const Bytes& key : made) (++counted % 10 == 0 ? heldBack : rising).push_back(key);
    std::map<Bytes, int32_t> model;
    auto file = Create();
    int32_t nextLink = 1;
    for (size_t n = 0; n < rising.size(); ++n) {
        const Bytes& key = rising[n];
        // The key lies above everything in the tree, so this look-up runs off the right edge just
        // before the insert goes there.
        ASSERT_EQ(file->FindKey(cursor, key.data()), TDescent::Missing) << "step " << n;
        file->AddKey(cursor, key.data(), nextLink);
        model[key] = nextLink++;
        // Happens at steps 96, 193 and so on. At least one key is left, because the code below
        // takes the model's last key and a modulo by its size.
        if (n % 97 == 96) {
            // The last keys go, so the next ones land where they were.
            for (int i = 0; i < 30 && model.size() > 1; ++i) {
                // A copy, because the key inside the map disappears with the erase.
                const Bytes last = std::prev(model.end())->first;
                ASSERT_EQ(file->DeleteKey(cursor, last.data()), TDescent::Done) << "step " << n;
                model.erase(last);
            }
        }
        // Held-back keys are taken from the largest down, and one that is not below the current
        // last key is dropped for good. At step 40 the 1200th key is compared with about the 45th,
        // so the early rounds add nothing.
        if (n % 41 == 40 && !heldBack.empty()) {
            const Bytes lower = heldBack.back();
            heldBack.pop_back();
            if (lower < std::prev(model.end())->first) {
                file->AddKey(cursor, lower.data(), nextLink);
                model[lower] = nextLink++;
            }
        }
        // Looks up a random key that is present and compares the link returned through the
        // pointer, so that searches elsewhere in the tree come between the inserts at its end.
        if (n % 13 == 0) {
            const auto& [some, link] = *std::next(model.begin(), static_cast<std::ptrdiff_t>(keys.Random() % model.size()));
            int32_t found = 0;
            ASSERT_EQ(file->FindKey(cursor, some.data(), &found), TDescent::Done) << "step " << n;
            EXPECT_EQ(found, link);
        }
        Check(*file, model, "rising", static_cast<int>(n));
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(PeakDepth, 3) << Describe(c);
    if (c.Temporary) return;
    file = Reopen(std::move(file));
    Check(*file, model, "reopened", 0);
}

// The first eight entries combine the four compressions with unique and non-unique keys. The other
// five each switch on one further flag.
INSTANTIATE_TEST_SUITE_P(EveryMode, IndexTreeTest,
                         ::testing::Values(Config{kcNone, true}, Config{kcNone, false}, Config{kcDupByte, true},
                                           Config{kcDupByte, false}, Config{kcTrailByte, true},
                                           Config{kcTrailByte, false}, Config{kcFull, true}, Config{kcFull, false},
                                           Config{kcFull, false, true}, Config{kcNone, true, false, true},
                                           Config{kcNone, false, false, false, true},
                                           Config{kcNone, true, false, false, false, true},
                                           Config{kcFull, false, false, false, false, true}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                             // The test framework accepts letters, digits and underscores in
                             // names, so "non-unique byte-order" becomes "non_unique_byte_order".
                             // The cast keeps a negative char away from isalnum.
                             std::string name = Describe(info.param);
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// ---- Damaged pages ---------------------------------------------------------------------------------


TEST(IndexDamageTest, FlippedPageBytesGiveCorruptIndexNeverACrash) {
    // For each compression one sound file is built and its bytes are kept. Each of 150 rounds then
    // damages a fresh copy and works through it; a round may pass without an error, but an engine
    // error must carry one of the two corruption codes.
    ScratchDir folder;
    for (uint8_t mode : {kcNone, kcDupByte, kcTrailByte, kcFull}) {
        FakeTable table;
        table.Private = folder.Path;
        table.Shape = {MakeField(1, "K", ftBytes, 0, 35)};
        const std::string name = folder.File("flip.IDX");
        std::vector<Bytes> stored;
        {
            TIndexFile file(table);
            file.FileName = name;
            file.CreateFile();
            file.SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {1}).data());
            file.AddIndexDesc(MakeDesc("keys", 40, false, mode, {1}).data());
            ByteCursor cursor(1);
            // Only its random generator is used; the keys are put together by hand to fit 40
            // bytes.
            KeyMaker maker(99, false);
            for (int i = 0; i < 900; ++i) {
                Bytes key(40, 0);
                key[0] = 1;
                for (int b = 1; b < 12; ++b) key[b] = static_cast<uint8_t>(maker.Random() % 3);
                // The running number makes each key distinct, high byte first: 899 becomes 3 in
                // byte 38 and 131 in byte 39.
                key[39] = static_cast<uint8_t>(i);
                key[38] = static_cast<uint8_t>(i >> 8);
                file.AddKey(cursor, key.data(), i + 1);
                stored.push_back(key);
            }
            // Removes entries 0, 3, 6 up to 897 and leaves 600. The first 120 of the removed keys
            // are added again in the damaged rounds.
            for (int i = 0; i < 300; ++i) file.DeleteKey(cursor, stored[i * 3].data());
            file.WritePages(false);
            file.WriteHeader(true);
            file.Close();
        }
        const Bytes original = ReadFileBytes(name);
        // More than three pages also keeps the modulo in the page choice below at 2 or more.
        ASSERT_GT(original.size(), 3u * 4096);
        std::mt19937 random(mode + 5);
        int failures = 0;
        for (int round = 0; round < 150; ++round) {
            Bytes damaged = original;
            const int flips = 1 + static_cast<int>(random() % 3);
            // Page numbers start at 1, so the first 4096 bytes of the file are never touched. Two
            // flips can hit the same bit and cancel out, so a single round need not be damaged at
            // all.
            for (int f = 0; f < flips; ++f) {
                // Mostly the page headers and first entries, where the structure lives.
                const size_t page = 1 + random() % (damaged.size() / 4096 - 1);
                const size_t offset = random() % 2 ? random() % 64 : random() % 4096;
                damaged[page * 4096 + offset] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            // Starts again from the sound bytes, so neither earlier damage nor the changes of an
            // earlier round add up.
            WriteFileBytes(name, damaged);
            TIndexFile file(table);
            file.FileName = name;
            ByteCursor cursor(1);
            // The first error ends the round, so the deletes and inserts are reached only if
            // opening, walking and searching got through. Their results are ignored, as a damaged
            // tree may hold anything. An exception of another type is not caught and fails the
            // test.
            try {
                file.Open();
                file.CheckHeader();
                TreeWalk walk;
                WalkTree(file, cursor, walk);
                for (size_t i = 0; i < stored.size(); i += 7) file.FindKey(cursor, stored[i].data());
                for (size_t i = 1; i < stored.size(); i += 11) file.DeleteKey(cursor, stored[i].data());
                for (size_t i = 0; i < 120; ++i) file.AddKey(cursor, stored[i * 3].data(), 5000);
                file.WritePages(false);
            } catch (const EKAVORIEngineError& e) {
                ++failures;
                EXPECT_TRUE(e.ErrorCode == KAVORI_INDEXCORRUPT || e.ErrorCode == KAVORI_HEADERCORRUPT)
                    << "mode " << int(mode) << " round " << round << " code " << e.ErrorCode;
            }
        }
        // Guards against a test that proves nothing: at least one of the 150 rounds must have been
        // noticed as damage.
        EXPECT_GT(failures, 0) << "mode " << int(mode);
    }
}

// A tree page whose kind byte says "parameter page" is damage wherever the walk to the last key
// meets it: the raw bytes are never taken for entries, nor read past the page.
TEST(IndexDamageTest, TreePageMarkedAsParameterPageIsCorrupt) {
    ScratchDir folder;
    FakeTable table;
    table.Private = folder.Path;
    table.Shape = {MakeField(1, "K", ftBytes, 0, 35), MakeField(2, "Id", ftInt32)};
    const std::string name = folder.File("kind.IDX");
    // Both page numbers outlive the block below, which ends the file object before its bytes are
    // read and altered.
    int32_t root = 0;
    int32_t lastLeaf = 0;
    {
        TIndexFile file(table);
        file.FileName = name;
        file.CreateFile();
        file.SetPrimaryIndexDesc(MakeDesc("", 5, true, kcNone, {2}).data());
        // Compressed leaves hold many more entries than their working form fits in one page.
        file.AddIndexDesc(MakeDesc("keys", 40, false, kcFull, {1}).data());
        ByteCursor cursor(1);
        for (int i = 0; i < 2000; ++i) {
            Bytes key(40, 0);
            key[0] = 1;
            key[38] = static_cast<uint8_t>(i >> 8);
            key[39] = static_cast<uint8_t>(i);
            file.AddKey(cursor, key.data(), i + 1);
        }
        root = file.GetRootPageNo(1);
        TPage* page = nullptr;
        ASSERT_TRUE(file.GetPage(cursor, root, false, page));
        // A branch as root means that root and last leaf are different pages, so the two damaged
        // cases differ.
        ASSERT_TRUE(page->IsBranch());
        // Read before the release, while the page is still held.
        lastLeaf = page->GetEntryLink(page->Count);
        file.ReleasePage(page);
        ASSERT_TRUE(file.GetPage(cursor, lastLeaf, false, page));
        // Shows that the setup is strong enough: entries at their working size would not fit in
        // the page. The cast makes the product 64 bits wide.
        EXPECT_GT(static_cast<int64_t>(page->Count) * page->EntrySize(), kIndexPageSize);
        file.ReleasePage(page);
        file.WritePages(false);
        file.WriteHeader(true);
        file.Close();
    }
    const Bytes original = ReadFileBytes(name);
    // The code 0 stands for a call that raises nothing. The sound case shows that the unchanged
    // file passes, so the errors in the other two come from the altered byte.
    struct Case {
        const char* what;
        int32_t page;  // 0: none changed
        int code;
    };
    const Case cases[] = {
        {"sound", 0, 0},
        {"root", root, KAVORI_INDEXCORRUPT},
        {"last leaf", lastLeaf, KAVORI_INDEXCORRUPT},
    };
    for (const Case& c : cases) {
        Bytes damaged = original;
        // The kind is the first byte of a page, so the offset is the page number times the page
        // size.
        if (c.page != 0) damaged[static_cast<size_t>(c.page) * kIndexPageSize] = pkParameter;
        WriteFileBytes(name, damaged);
        TIndexFile file(table);
        file.FileName = name;
        file.Open();
        file.CheckHeader();
        ByteCursor cursor(1);
        int32_t link = 0;
        EXPECT_EQ(CodeOf([&] { file.LastKeyLink(cursor, link); }), c.code) << c.what;
        if (c.code == 0) {
            // Keys were added in rising order with link i + 1, so the last one, for i = 1999,
            // carries 2000. After an error the link means nothing and is not compared.
            EXPECT_EQ(link, 2000) << c.what;
        }
    }
}

}  // namespace
}  // namespace kavori
