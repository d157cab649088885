// Searching and maintaining the B-tree of the cursor's active index, counting and scanning key
// ranges, and the bitmap of the table's active records.
//
// The descents here walk the index file's pages from the root with the page searches of
// index_page.h; the pages themselves split, merge and update their parents along the recorded
// path.
#include <cassert>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/records_bitmap.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"

namespace kavori {

namespace {

// A records bitmap as the page walkers fill it.
class TBitmapBits : public TRecordBits {
public:
    explicit TBitmapBits(TRecordsBitmap& bitmap) : Bitmap(bitmap) {}
    bool IsSet(int32_t recordNo) const override { return Bitmap.IsSet(recordNo); }
    void Set(int32_t recordNo) override { Bitmap.SetBit(recordNo); }

private:
    TRecordsBitmap& Bitmap;
};

}  // namespace

// ---- Descent ------------------------------------------------------------------------------------------

TPage* TDataCursor::FetchIndexPage(int32_t pageNo) {
    assert(SharedTable != nullptr);
    TPage* page = nullptr;
    const bool current = SharedTable->GetPage(*this, pageNo, false, page);
    // Inside the caller's lock bracket the index cannot have changed under the cursor.
    assert(current);
    (void)current;
    return page;
}

void TDataCursor::ReleaseIndexPage(TPage* page) { SharedTable->ReleasePage(page); }

bool TDataCursor::FindIndexKey(const uint8_t* key) {
    assert(SharedTable != nullptr);
    int32_t pageNo = SharedTable->IndexFile().GetRootPageNo(ActiveIndexNo);
    for (int level = 1; pageNo != 0; ++level) {
        if (level > kMaxIndexLevels) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
        TPage* page = FetchIndexPage(pageNo);
        int32_t position = 0;
        bool found = false;
        try {
            found = page->FindKey(*this, key, position);
        } catch (...) {
            ReleaseIndexPage(page);
            throw;
        }
        const bool leaf = page->IsLeaf();
        pageNo = page->GetEntryLink(position);
        ReleaseIndexPage(page);
        if (leaf) return found;
    }
    return false;
}

bool TDataCursor::IsDuplicateKey(const uint8_t* key) {
    const bool searched =
        ActiveIndexDesc.Unique || ActiveIndexNo == kRecordStatusIndex || ActiveIndexNo == kFullTextIndex;
    return searched && FindIndexKey(key);
}

TPage* TDataCursor::DescendForUpdate(const uint8_t* key, bool searchOrBefore, int countChange) {
    DescentPath.Clear();
    int32_t pageNo = SharedTable->IndexFile().GetRootPageNo(ActiveIndexNo);
    for (int level = 1;; ++level) {
        TPage* page = FetchIndexPage(pageNo);
        int32_t position = 0;
        try {
            if (searchOrBefore) {
                page->SearchKeyOrBefore(*this, key, position);
            } else {
                page->SearchKey(*this, key, position);
            }
        } catch (...) {
            ReleaseIndexPage(page);
            throw;
        }
        DescentPath.Position[level] = position;
        if (page->IsLeaf()) {
            DescentPath.Level = level;
            return page;
        }
        if (position == 0) position = 1;
        DescentPath.Position[level] = position;
        page->SetEntryCount(position, page->GetEntryCount(position) + countChange);
        const int32_t child = page->GetEntryLink(position);
        ReleaseIndexPage(page);
        if (level + 1 > kMaxIndexLevels) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
        DescentPath.ParentPage[level + 1] = pageNo;
        pageNo = child;
    }
}

void TDataCursor::AddKey(const uint8_t* key, int32_t recordNo) {
    assert(SharedTable != nullptr);
    TPage* page = nullptr;
    if (SharedTable->IndexFile().GetRootPageNo(ActiveIndexNo) == 0) {
        DescentPath.Clear();
        SharedTable->AllocPage(*this, page);
        try {
            page->SetPageKind(pkRootLeaf);
            page->InsertKey(*this, key, recordNo, 0);
        } catch (...) {
            ReleaseIndexPage(page);
            throw;
        }
        SharedTable->SetRootPageNo(ActiveIndexNo, page->PageNo);
        ReleaseIndexPage(page);
        return;
    }
    page = DescendForUpdate(key, true, 1);
    try {
        page->InsertKey(*this, key, recordNo, 0);
    } catch (...) {
        ReleaseIndexPage(page);
        throw;
    }
    ReleaseIndexPage(page);
}

void TDataCursor::DeleteKey(const uint8_t* key) {
    if (!FindIndexKey(key)) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
    TPage* page = DescendForUpdate(key, false, -1);
    try {
        page->DeleteKey(*this);
    } catch (...) {
        ReleaseIndexPage(page);
        throw;
    }
    ReleaseIndexPage(page);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo) {
    DeleteKey(oldKey);
    AddKey(newKey, recordNo);
}

// ---- Key ranges -----------------------------------------------------------------------------------------

int32_t TDataCursor::PositionAtOrAfter(const uint8_t* key) {
    int32_t pageNo = SharedTable->IndexFile().GetRootPageNo(ActiveIndexNo);
    if (pageNo == 0) return 0;
    int64_t before = 0;
    for (int level = 1;; ++level) {
        if (level > kMaxIndexLevels) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
        TPage* page = FetchIndexPage(pageNo);
        int32_t position = 0;
        try {
            page->SeekAtOrAfterForRange(*this, before, key, position);
        } catch (...) {
            ReleaseIndexPage(page);
            throw;
        }
        if (!page->IsLeaf()) {
            pageNo = page->GetEntryLink(position);
            ReleaseIndexPage(page);
            continue;
        }
        const bool below = CompareKeys(page->GetEntry(position), key, ActiveIndexDesc.KeyLength) < 0;
        const int32_t next = page->NextPage;
        ReleaseIndexPage(page);
        if (!below) return static_cast<int32_t>(before + 1);
        // Every key of this leaf lies below: the first key of the next leaf is the one.
        if (next == 0) return 0;
        page = FetchIndexPage(next);
        const bool stillBelow = CompareKeys(page->GetEntry(1), key, ActiveIndexDesc.KeyLength) < 0;
        ReleaseIndexPage(page);
        return stillBelow ? 0 : static_cast<int32_t>(before + 2);
    }
}

int32_t TDataCursor::PositionAtOrBefore(const uint8_t* key) {
    int32_t pageNo = SharedTable->IndexFile().GetRootPageNo(ActiveIndexNo);
    if (pageNo == 0) return 0;
    int64_t before = 0;
    for (int level = 1;; ++level) {
        if (level > kMaxIndexLevels) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
        TPage* page = FetchIndexPage(pageNo);
        int32_t position = 0;
        try {
            page->SeekAtOrBeforeForRange(*this, before, key, position);
        } catch (...) {
            ReleaseIndexPage(page);
            throw;
        }
        if (!page->IsLeaf()) {
            pageNo = page->GetEntryLink(position);
            ReleaseIndexPage(page);
            continue;
        }
        const bool above = CompareKeys(page->GetEntry(position), key, ActiveIndexDesc.KeyLength) > 0;
        ReleaseIndexPage(page);
        // Above the key only when it lies below the whole leaf: the prior leaf's last key (the
        // one before this position) is the one, if there is any.
        return static_cast<int32_t>(above ? before : before + 1);
    }
}

int32_t TDataCursor::CountKeysInRange(const uint8_t* start, const uint8_t* end) {
    if (CompareKeys(start, end, ActiveIndexDesc.KeyLength) > 0) return 0;
    const int32_t first = PositionAtOrAfter(start);
    const int32_t last = PositionAtOrBefore(end);
    if (first <= 0 || last <= 0 || last < first) return 0;
    return last - first + 1;
}

void TDataCursor::AddKeyRangeToBitmap(const uint8_t* start, const uint8_t* end, TRecordsBitmap& bitmap) {
    bitmap.ClearAll();
    if (CompareKeys(start, end, ActiveIndexDesc.KeyLength) > 0) return;
    int32_t pageNo = SharedTable->IndexFile().GetRootPageNo(ActiveIndexNo);
    if (pageNo == 0) return;
    TBitmapBits bits(bitmap);
    int64_t before = 0;
    int32_t position = 0;
    TPage* page = nullptr;
    for (int level = 1;; ++level) {
        if (level > kMaxIndexLevels) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
        page = FetchIndexPage(pageNo);
        try {
            page->SeekAtOrAfterForRange(*this, before, start, position);
        } catch (...) {
            ReleaseIndexPage(page);
            throw;
        }
        if (page->IsLeaf()) break;
        pageNo = page->GetEntryLink(position);
        ReleaseIndexPage(page);
    }
    if (CompareKeys(page->GetEntry(position), start, ActiveIndexDesc.KeyLength) < 0) {
        // Every key of this leaf lies below the start: the range begins on the next leaf.
        pageNo = page->NextPage;
        position = 1;
        ReleaseIndexPage(page);
        if (pageNo == 0) return;
        page = FetchIndexPage(pageNo);
    }
    for (;;) {
        bool pageEnd = false;
        try {
            pageEnd = page->AddRangeToBitmap(*this, end, position, bits);
        } catch (...) {
            ReleaseIndexPage(page);
            throw;
        }
        pageNo = page->NextPage;
        ReleaseIndexPage(page);
        if (!pageEnd || pageNo == 0) return;
        page = FetchIndexPage(pageNo);
        position = 1;
    }
}

void TDataCursor::BuildLiveBitmap(TRecordsBitmap& bitmap) {
    const int32_t total = GetPhysicalRecordTotal();
    bitmap.SetRecordCount(total);
    if (GetTableRecordCount() == total) {
        bitmap.SetAll();
        return;
    }
    const uint8_t previous = ActiveIndexNo;
    struct TRestoreIndex {
        TDataCursor& Cursor;
        uint8_t Index;
        ~TRestoreIndex() { Cursor.SelectIndex(Index); }
    } restore{*this, previous};
    SelectIndex(kRecordStatusIndex);
    // The deleted slots: status 1 with every record id.
    uint8_t start[kKeyBufferSize] = {1, 0, 0, 0, 0};
    uint8_t end[kKeyBufferSize] = {1, 255, 255, 255, 255};
    AddKeyRangeToBitmap(start, end, bitmap);
    bitmap.Invert();
}

}  // namespace kavori
