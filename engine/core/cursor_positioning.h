// What the cursor's positionings share: the place in the active index they work on, how they start
// again after another process changed the table, and the read bracket of the caller-facing
// operations. Private to the cursor's implementation files.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>

#include "engine/core/data_cursor.h"
#include "engine/core/first_failure.h"

namespace kavori {

// Thrown when a read found the table changed; caught by the outermost positioning only.
struct TTableRestart {};

// A positioning that started again this many times takes the read lock before the next round.
// The first restart already leaves the lock held, so this is a backstop against a writer that
// keeps changing the table.
inline constexpr int kMaxRestarts = 8;

// A place in the active index while a positioning runs: a leaf held pinned (or the cursor's own
// copy of its current leaf), an entry in it and the entry's absolute key number.
struct TDataCursor::TSpot {
    explicit TSpot(TIndexFile& file) : Leaf(file) {}
    // The page the entry lies in: the leaf held, or the cursor's copy of its current leaf.
    const TPage* Page = nullptr;
    TPageRef Leaf;
    int32_t Position = 0;
    int64_t KeyNo = 0;

    const uint8_t* Key() const { return Page->ReadEntry(Position); }
    int32_t Link() const { return Page->GetEntryLink(Position); }
    // Holds the same entry as `other` (a cached page is pinned once more).
    void Assign(TDataCursor& cursor, const TSpot& other) {
        Position = other.Position;
        KeyNo = other.KeyNo;
        if (other.Page == other.Leaf.Get() && other.Page != nullptr) {
            if (Leaf.Get() != other.Leaf.Get()) {
                // The page is pinned by `other`, so it is in the cache: no read, no restart.
                const bool held = Leaf.FetchUnlessChanged(cursor, other.Page->PageNo);
                assert(held);
                (void)held;
            }
            Page = Leaf.Get();
        } else {
            Leaf.Reset(nullptr);
            Page = other.Page;
        }
    }
};

// Raises a flag of the cursor for as long as it lives.
struct TRaisedFlag {
    bool& Flag;
    explicit TRaisedFlag(bool& flag) : Flag(flag) { Flag = true; }
    ~TRaisedFlag() { Flag = false; }
    TRaisedFlag(const TRaisedFlag&) = delete;
    TRaisedFlag& operator=(const TRaisedFlag&) = delete;
};

// ---- Starting again ------------------------------------------------------------------------------------

inline void TDataCursor::RaiseRestart() { throw TTableRestart{}; }

template <class TAttempt>
decltype(auto) TDataCursor::Restarting(TAttempt&& attempt) {
    if (RestartDepth > 0) return attempt();
    for (int round = 0;; ++round) {
        try {
            struct TDepth {
                int& Depth;
                explicit TDepth(int& depth) : Depth(depth) { ++Depth; }
                ~TDepth() { --Depth; }
            } depth(RestartDepth);
            return attempt();
        } catch (const TTableRestart&) {
            // Every page the attempt held is released by now, so the caches may be rebuilt.
            if (round >= kMaxRestarts) SharedTable->ReadLock();
            Resynchronise();
        }
    }
}

template <class TPosition>
decltype(auto) TDataCursor::PositionThenLoad(TPosition&& position, int direction) {
    const bool beforeFirst = AtBeginning;
    const bool afterLast = AtEnd;
    const auto again = [&] {
        if (TryLoadCurrentRecord(direction) || !CatchUpWithTable()) return false;
        AtBeginning = beforeFirst;
        AtEnd = afterLast;
        return true;
    };
    if constexpr (std::is_void_v<decltype(position())>) {
        position();
        if (again()) {
            position();
            LoadCurrentRecord(direction);
        }
    } else {
        auto answer = position();
        if (again()) {
            answer = position();
            LoadCurrentRecord(direction);
        }
        return answer;
    }
}

template <class TOpen, class TOp>
decltype(auto) TDataCursor::Bracketed(TOpen&& open, TOp&& op) {
    using TResult = decltype(op());
    if constexpr (std::is_void_v<TResult>) {
        RunThenCleanUp([&] { open(); op(); }, [&] { EndRead(); });
    } else {
        std::optional<TResult> result;
        RunThenCleanUp([&] { open(); result.emplace(op()); }, [&] { EndRead(); });
        TResult value = std::move(*result);
        return value;
    }
}

template <class TOp>
decltype(auto) TDataCursor::WithinRead(TOp&& op) {
    return Bracketed([&] { SyncWithTable(); }, op);
}

template <class TOp>
decltype(auto) TDataCursor::UnderReadLock(TOp&& op) {
    return Bracketed([&] { BeginRead(); }, op);
}

}  // namespace kavori
