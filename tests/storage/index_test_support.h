// Shared fixtures of the index tests: a fake table, a byte-comparing cursor and a full structural
// check of a B-tree. Keys are added, found and deleted through the index file's own descents.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/utilities.h"

#include "tests/common/fake_table.h"
#include "tests/common/file_bytes.h"
#include "tests/common/scratch_dir.h"

namespace kavori::indextest {

using Bytes = std::vector<uint8_t>;

using testing::FakeTable;
using testing::MakeField;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;

class ByteCursor : public TIndexCursor {
public:
    explicit ByteCursor(uint8_t slot = 0) : Slot(slot) {}
    uint8_t IndexSlot() const override { return Slot; }
    int CompareKeys(const uint8_t* entryKey, const uint8_t* key, uint16_t keyLength) override {
        return CompareBytes(entryKey, key, keyLength, false);
    }
    bool TableChanged() override { return Changed; }
    TIndexPath& Path() override { return CursorPath; }
    TKeyOrder KeyOrder() const override { return Order; }

    uint8_t Slot;
    TKeyOrder Order = TKeyOrder::Cursor;
    bool Changed = false;
    TIndexPath CursorPath;
};

// A folder of its own under the temporary folder, removed at the end.
// A descriptor image.
inline TIndexDescImage MakeDesc(const std::string& name, uint16_t keyLength, bool unique, uint8_t compression,
                                std::vector<uint16_t> fields = {1}, bool temporary = false) {
    TIndexDescImage d{};
    d[0] = static_cast<uint8_t>(name.size());
    std::memcpy(d.data() + 1, name.data(), std::min<size_t>(name.size(), 30));
    SetIndexDescWord(d.data(), kIdxDescKeyLengthOfs, keyLength);
    d[kIdxDescUniqueOfs] = unique ? 1 : 0;
    d[kIdxDescCompressionOfs] = compression;
    d[kIdxDescFieldCountOfs] = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size() && i < 16; ++i) SetIndexDescWord(d.data(), kIdxDescFieldNumbersOfs + 2 * i, fields[i]);
    d[kIdxDescTemporaryOfs] = temporary ? 1 : 0;
    return d;
}

inline int CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EKAVORIEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

struct TreeWalk {
    std::vector<std::pair<Bytes, int32_t>> Entries;  // in key order, unless a visitor takes them
    std::function<void(const uint8_t* key, int32_t link)> Visitor;
    bool WalkFreeChain = true;
    size_t EntryCount = 0;
    std::set<int32_t> TreePages;
    std::set<int32_t> FreePages;
    int Depth = 0;
};

// Walks the whole tree and its free chain, checking every structural rule on the way: page kinds,
// keys ascending (in the cursor's order) across the whole level, separator keys equal to the child's first key, entry
// counts equal to the keys below, level links, packed sizes, no page used twice.
inline void WalkTree(TIndexFile& file, TIndexCursor& cursor, TreeWalk& walk) {
    const uint8_t slot = cursor.IndexSlot();
    std::vector<std::vector<int32_t>> levels;
    Bytes firstKey;
    Bytes lastKey;
    bool anyKey = false;
    std::function<int64_t(int32_t, int, bool)> visit = [&](int32_t pageNo, int depth, bool root) -> int64_t {
        if (depth > kMaxIndexLevels) RaiseEngineError(KAVORI_INDEXCORRUPT);
        if (!walk.TreePages.insert(pageNo).second) RaiseEngineError(KAVORI_INDEXCORRUPT);
        if (static_cast<int>(levels.size()) <= depth) levels.resize(depth + 1);
        levels[depth].push_back(pageNo);
        TPage* page = nullptr;
        if (!file.GetPage(cursor, pageNo, false, page)) throw std::runtime_error("changed");
        struct Release {
            TIndexFile& f;
            TPage* p;
            ~Release() { f.ReleasePage(p); }
        } release{file, page};
        const TPage& copy = *page;
        if (copy.Count == 0) RaiseEngineError(KAVORI_INDEXCORRUPT);
        const bool kindOk = root ? copy.IsRoot() : (copy.Kind == pkBranch || copy.Kind == pkLeaf);
        if (!kindOk || copy.Free) RaiseEngineError(KAVORI_INDEXCORRUPT);
        const uint16_t L = copy.KeyLength;
        if (copy.IsLeaf()) {
            walk.Depth = std::max(walk.Depth, depth + 1);
            if (copy.IsCompressedLeaf()) {
                // The packed size kept across edits is the one a repack of the whole page gives.
                TPage repacked(nullptr);
                repacked.Assign(copy);
                repacked.UpdatePackedSize();
                if (repacked.PackedSize != copy.PackedSize) RaiseEngineError(KAVORI_INDEXCORRUPT);
            }
            firstKey.assign(copy.GetEntry(1), copy.GetEntry(1) + L);
            for (int32_t n = 1; n <= copy.Count; ++n) {
                const uint8_t* key = copy.GetEntry(n);
                if (anyKey && cursor.CompareKeys(lastKey.data(), key, L) >= 0) RaiseEngineError(KAVORI_INDEXCORRUPT);
                lastKey.assign(key, key + L);
                anyKey = true;
                ++walk.EntryCount;
                if (walk.Visitor) walk.Visitor(key, copy.GetEntryLink(n));
                else walk.Entries.emplace_back(Bytes(key, key + L), copy.GetEntryLink(n));
            }
            return copy.Count;
        }
        int64_t total = 0;
        Bytes first;
        for (int32_t n = 1; n <= copy.Count; ++n) {
            const int64_t below = visit(copy.GetEntryLink(n), depth + 1, false);
            if (firstKey.size() != L || std::memcmp(firstKey.data(), copy.GetEntry(n), L) != 0) {
                RaiseEngineError(KAVORI_INDEXCORRUPT);
            }
            if (n == 1) first = firstKey;
            if (copy.KeepsCounts() && copy.GetEntryCount(n) != below) RaiseEngineError(KAVORI_INDEXCORRUPT);
            total += below;
        }
        firstKey = first;
        return total;
    };
    const int32_t root = file.GetRootPageNo(slot);
    if (root != 0) visit(root, 0, true);
    // Level links: each level's pages in order, linked both ways, ends 0.
    for (const std::vector<int32_t>& level : levels) {
        for (size_t i = 0; i < level.size(); ++i) {
            TPage* page = nullptr;
            file.GetPage(cursor, level[i], false, page);
            const int32_t prior = page->PriorPage;
            const int32_t next = page->NextPage;
            file.ReleasePage(page);
            if (prior != (i == 0 ? 0 : level[i - 1])) RaiseEngineError(KAVORI_INDEXCORRUPT);
            if (next != (i + 1 == level.size() ? 0 : level[i + 1])) RaiseEngineError(KAVORI_INDEXCORRUPT);
        }
    }
    // The free chain.
    int32_t free = walk.WalkFreeChain ? IndexDescInt(file.Descriptor(slot), kIdxDescFirstFreeOfs) : 0;
    while (free != 0) {
        if (walk.TreePages.count(free) || !walk.FreePages.insert(free).second) RaiseEngineError(KAVORI_INDEXCORRUPT);
        TPage* page = nullptr;
        file.GetPage(cursor, free, false, page);
        const int32_t next = page->NextPage;
        const bool isFree = page->Free;
        file.ReleasePage(page);
        if (!isFree) RaiseEngineError(KAVORI_INDEXCORRUPT);
        free = next;
    }
}

}  // namespace kavori::indextest
