// Page objects of an index file used again: a new page starts empty whichever page object it
// takes, also one another file let go of, and the cache of an index first used late has the size
// the file's caches are given.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/storage/index_file.h"
#include "index_test_support.h"

namespace kavori {
namespace {

using namespace indextest;

class IndexPageReuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.Name = "parts";
        table.Private = folder.Path;
        table.Shape = {MakeField(1, "Id", ftInt32), MakeField(2, "Name", ftString, 0, 20)};
    }
    std::unique_ptr<TIndexFile> Created(const char* name = "parts.IDX") {
        auto file = std::make_unique<TIndexFile>(table);
        file->FileName = folder.File(name);
        file->SleepProc = [](int32_t) {};
        file->CreateFile();
        return file;
    }
    // A new page holds nothing: its state and its buffer, and its image on disk once written with
    // two marks and the file closed.
    void ExpectEmptyNewPage(TIndexFile& file, TPage* page, const char* name) {
        const int32_t pageNo = page->PageNo;
        EXPECT_EQ(page->Kind, pkRootBranch);
        EXPECT_EQ(page->GetKeyCount(), 0);
        EXPECT_EQ(page->PriorPage, 0);
        EXPECT_EQ(page->NextPage, 0);
        EXPECT_FALSE(page->Free);
        EXPECT_TRUE(page->Modified);
        page->SetPageKind(pkParameter);
        page->SetFullBufferSize();
        const uint8_t* data = page->GetData();
        EXPECT_EQ(std::count(data, data + kPageDataSize, 0), kPageDataSize);
        page->GetData()[0] = 7;
        page->GetData()[1] = 8;
        file.ReleasePage(page);
        ASSERT_TRUE(file.WritePages(false));
        file.WriteHeader(true);
        file.Close();

        const Bytes bytes = ReadFileBytes(folder.File(name));
        ASSERT_GE(bytes.size(), static_cast<size_t>(pageNo + 1) * kIndexPageSize);
        const uint8_t* image = bytes.data() + static_cast<size_t>(pageNo) * kIndexPageSize;
        EXPECT_EQ(image[0], pkParameter);
        EXPECT_EQ(image[kPageHeaderSize], 7);
        EXPECT_EQ(image[kPageHeaderSize + 1], 8);
        EXPECT_EQ(std::count(image + kPageHeaderSize + 2, image + kIndexPageSize, 0), kPageDataSize - 2);
    }
    static Bytes Key(int i) {
        return {1, 0x81, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    }

    ScratchDir folder;
    FakeTable table;
};

// The page object of a filled parameter page comes back as a new page, from the pool or as the
// victim of a full cache: the new page holds nothing of it, in memory and on disk.
TEST_F(IndexPageReuseTest, NewPageHoldsNothingOfThePageObjectItReuses) {
    struct Case {
        const char* name;
        int32_t cacheBytes;
        bool throughPool;
    };
    const Case cases[] = {
        {"pool", 16384, true},
        {"victim of a full cache", 8192, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        table.Session.IndexCacheBytes = row.cacheBytes;
        auto file = Created();
        file->AddIndexDesc(MakeDesc("words", 22, false, kcFull, {2}).data());
        ByteCursor cursor(kSysTextSlot);
        TPage* old = nullptr;
        file->AllocPage(cursor, old);
        old->SetPageKind(pkParameter);
        old->SetFullBufferSize();
        for (int i = 0; i < kPageDataSize; ++i) old->GetData()[i] = 0xAB;
        old->SetPriorPage(1);
        file->ReleasePage(old);
        ASSERT_TRUE(file->WritePages(false));
        if (row.throughPool) {
            file->ClearCache(false);
            ASSERT_GT(file->PooledPageCount(), 0u);
        }

        TPage* page = nullptr;
        file->AllocPage(cursor, page);
        ASSERT_NE(page, nullptr);
        if (!row.throughPool) {
            EXPECT_EQ(page, old);  // the very object, taken from the cache
        }
        EXPECT_EQ(page->PageNo, 2);
        ExpectEmptyNewPage(*file, page, "parts.IDX");
        // The first page kept its bytes.
        const Bytes bytes = ReadFileBytes(folder.File("parts.IDX"));
        const uint8_t* first = bytes.data() + kIndexPageSize;
        EXPECT_EQ(std::count(first + kPageHeaderSize, first + kIndexPageSize, 0xAB), kPageDataSize);
    }
}

// An index's page cache is made when the index is first used; its size is the one the file's
// caches had then: the session's when the file was made, or when the caches were last trimmed.
TEST_F(IndexPageReuseTest, IndexFirstUsedLateGetsTheFilesCacheSize) {
    struct Case {
        const char* name;
        bool trimAfterTheChange;
        bool manyCached;
    };
    const Case cases[] = {
        {"the size the file was made with", false, false},
        {"the size of the last trim", true, true},
    };
    constexpr int kKeys = 20000;  // some 45 leaves
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        table.Session.IndexCacheBytes = 16384;  // two pages
        auto file = Created();
        table.Session.IndexCacheBytes = 8192 * 100;
        if (row.trimAfterTheChange) file->TrimCache();
        file->AddIndexDesc(MakeDesc("ByName", 5, true, kcNone, {2}).data());
        ByteCursor cursor(1);
        EXPECT_EQ(file->CachedPageCount(1), 0u);
        for (int i = 0; i < kKeys; ++i) file->AddKey(cursor, Key(i).data(), i + 1);
        for (int i = 0; i < kKeys; i += 97) {
            int32_t link = 0;
            ASSERT_EQ(file->FindKey(cursor, Key(i).data(), &link), TDescent::Done);
            EXPECT_EQ(link, i + 1);
        }
        if (row.manyCached) {
            EXPECT_GT(file->CachedPageCount(1), 30u);
        } else {
            EXPECT_LE(file->CachedPageCount(1), 10u);
        }
        // The others were never used.
        EXPECT_EQ(file->CachedPageCount(0), 0u);
        EXPECT_EQ(file->CachedPageCount(2), 0u);
        file->WritePages(false);
        file->Close();
    }
}

// The pages of a closed file wait in the process's reserve, with their buffers, for the next
// file: a page taken from there is the new page of its new file, with nothing of the old one.
TEST_F(IndexPageReuseTest, PagesOfAClosedFileServeAnotherFromTheReserve) {
    DoneIndexPageReserve();
    InitIndexPageReserve();
    struct TReserveGuard {
        ~TReserveGuard() { DoneIndexPageReserve(); }
    } guard;
    ASSERT_EQ(ReservedIndexPageCount(), 0u);
    table.Session.IndexCacheBytes = 8192 * 100;
    {
        auto file = Created();
        file->AddIndexDesc(MakeDesc("ByName", 5, true, kcNone, {2}).data());
        ByteCursor cursor(1);
        for (int i = 0; i < 5000; ++i) file->AddKey(cursor, Key(i).data(), i + 1);
        ASSERT_TRUE(file->WritePages(false));
        // Pages read back from the file hold their stored image too.
        file->ClearCache(false);
        int32_t link = 0;
        ASSERT_EQ(file->FindKey(cursor, Key(4321).data(), &link), TDescent::Done);
        file->WriteHeader(true);
        file->Close();
    }
    const size_t kept = ReservedIndexPageCount();
    EXPECT_GT(kept, 10u);  // some 12 leaves and their root

    auto other = Created("orders.IDX");
    other->AddIndexDesc(MakeDesc("words", 22, false, kcFull, {2}).data());
    ByteCursor cursor(kSysTextSlot);
    TPage* page = nullptr;
    other->AllocPage(cursor, page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ReservedIndexPageCount(), kept - 1);
    EXPECT_EQ(page->Owner, other.get());
    EXPECT_EQ(page->PageNo, 1);
    EXPECT_EQ(page->PinCount, 1);
    EXPECT_EQ(page->Image, nullptr);
    ExpectEmptyNewPage(*other, page, "orders.IDX");
}

}  // namespace
}  // namespace kavori
