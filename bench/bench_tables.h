// Helpers shared by the storage benchmarks: a table owner for a lone data file, a field
// descriptor builder and the cursor layer's descent that inserts an index key.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

namespace benchtables {

// The owner of a data file opened without a shared table.
class BenchTable : public kavori::TDataFileOwner {
public:
    explicit BenchTable(bool keepsInsertionOrder = false) : InsertionOrder(keepsInsertionOrder) {}
    kavori::TDataFileSettings DataFileSettings() const override { return Settings; }
    std::string TableNameForErrors() const override { return "bench"; }
    std::string DatabaseNameForErrors() const override { return {}; }
    void MarkWritten() override { Written = true; }
    bool HasWritten() const override { return Written; }
    bool HoldsTransactionLock() const override { return InTransaction; }
    bool KeepsInsertionOrder() const override { return InsertionOrder; }

    kavori::TDataFileSettings Settings;
    bool Written = false;
    bool InsertionOrder = false;
    bool InTransaction = false;
};

// A field descriptor with its physical size set; `offset` is the field's place in the record.
inline kavori::TFieldDescImage Field(uint16_t number, const char* name, uint8_t type, uint8_t size,
                                     uint16_t offset) {
    using namespace kavori;
    TFieldDescImage d{};
    std::memcpy(&d[fdNumber], &number, 2);
    d[fdName] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&d[fdName + 1], name, d[fdName]);
    d[kFieldDescTypeOfs] = type;
    d[kFieldDescSizeOfs] = size;
    SetFieldDataSize(d.data());
    std::memcpy(&d[kFieldDescOffsetOfs], &offset, 2);
    return d;
}

// Inserts `key` with `link` into the index of the cursor's slot the way the cursor layer does:
// down from the root, counting the key in every parent entry passed, then into the leaf.
inline void AddIndexKey(kavori::TIndexFile& file, kavori::TIndexCursor& cursor, const uint8_t* key, int32_t link) {
    using namespace kavori;
    const uint8_t slot = cursor.IndexSlot();
    TIndexPath& path = cursor.Path();
    path.Clear();
    int32_t pageNo = file.GetRootPageNo(slot);
    TPage* page = nullptr;
    if (pageNo == 0) {
        file.AllocPage(cursor, page);
        page->SetPageKind(pkRootLeaf);
        page->InsertKey(cursor, key, link, 0);
        file.SetRootPageNo(slot, page->PageNo);
        file.ReleasePage(page);
        return;
    }
    int level = 1;
    for (;;) {
        file.GetPage(cursor, pageNo, false, page);
        int32_t position = 0;
        page->SearchKeyOrBefore(cursor, key, position);
        path.Position[level] = position;
        if (page->IsLeaf()) break;
        if (position == 0) position = 1;
        path.Position[level] = position;
        page->SetEntryCount(position, page->GetEntryCount(position) + 1);
        const int32_t child = page->GetEntryLink(position);
        file.ReleasePage(page);
        path.ParentPage[++level] = pageNo;
        pageNo = child;
    }
    path.Level = level;
    page->InsertKey(cursor, key, link, 0);
    file.ReleasePage(page);
}

}  // namespace benchtables
