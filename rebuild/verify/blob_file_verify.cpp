// Checks of the BLOB file's header and of the block chain of one BLOB.
#include <algorithm>
#include <string>
#include <vector>
#include <unordered_set>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"

namespace kavori {

namespace {

using PinnedBlock = TPinnedRef<TBlobFile, TBlock, &TBlobFile::ReleaseBlock>;

}  // namespace

bool TBlobFile::VerifyHeader(const TVerifyLog& log, bool verifyOnly) {
    bool answer = true;
    auto line = [&](const std::string& text) {
        answer = false;
        log(verifyOnly ? text : text + ", error fixed");
    };
    const int64_t fileSize = GetFileSize();
    const int64_t area = std::max<int64_t>(fileSize - kBlobHeaderSize, 0);
    const int64_t remainder = area % BlockSize;
    const int64_t blocks = (area - remainder) / BlockSize;

    if (Header[kBlobHdrVersionOfs] != kBlobFileVersion) line("Invalid file version in BLOB header");
    if (remainder != 0) line("BLOB blocks not aligned on even block size boundaries");
    if (HeaderInt(kBlobHdrNextBlockOfs) != blocks + 1) line("Physical BLOB block count not correct");
    const int32_t firstFree = HeaderInt(kBlobHdrFirstFreeOfs);
    if ((firstFree != 0 && blocks == 0) || firstFree < 0 || firstFree > blocks) {
        line("Invalid free BLOB block pointer in header");
    }
    if (verifyOnly) return answer;

    if (remainder != 0) {
        ClearCache();
        {
            TScopedFileAccess guard(*this);
            Seek(soFromBeginning, fileSize - remainder);
            Write(nullptr, 0);
        }
        if (Table != nullptr && Table->Settings().ForceBufferFlush) Flush();
        if (Table != nullptr) Table->MarkWritten();
    }
    SetHeaderInt(kBlobHdrNextBlockOfs, static_cast<int32_t>(blocks + 1));
    if ((firstFree != 0 && blocks == 0) || firstFree < 0 || firstFree > blocks) SetHeaderInt(kBlobHdrFirstFreeOfs, 0);
    Header[kBlobHdrVersionOfs] = kBlobFileVersion;
    SetHeaderModified();
    return answer;
}

bool TBlobFile::VerifyOrRepair(const TVerifyLog& log, bool verifyOnly, int32_t& firstBlock, bool restampIds,
                               int32_t recordNo, int32_t blobId, std::vector<bool>* held) {
    if (firstBlock == 0) return true;
    bool answer = true;
    const std::string where = " in BLOB file for physical record # " + std::to_string(recordNo);
    auto line = [&](const std::string& text) {
        answer = false;
        log(verifyOnly ? text + where : text + where + ", error fixed");
    };
    const bool repair = !verifyOnly;
    // A block an earlier record's BLOB holds is not this record's: two records sharing a chain
    // would lose it both when either changes or goes.
    const auto heldBefore = [held](int32_t block) {
        return held != nullptr && block >= 0 && static_cast<size_t>(block) < held->size() &&
               (*held)[static_cast<size_t>(block)];
    };
    if (heldBefore(firstBlock)) {
        line("Invalid BLOB offset");
        if (repair) firstBlock = 0;
        return answer;
    }

    PinnedBlock first(*this);
    TBlock* block = nullptr;
    GetBlock(nullptr, firstBlock, 1, false, block);
    first.Reset(block);
    if (first->BlobId != blobId) {
        if (!restampIds) {
            line("Invalid BLOB offset");
            if (repair) firstBlock = 0;
            return answer;
        }
        if (repair) first->SetOwnerId(blobId);
    }
    if (repair) first->SetPriorBlock(0);

    // The chain is judged by its links: only a link out of the file, to a block of another BLOB or
    // back into the chain, or a block short of data before the last one, cuts it.
    const int32_t dataSize = GetBlockDataSize();
    const int32_t blockCount = GetBlockCount();
    std::unordered_set<int32_t> walked{first->BlockNo};
    int64_t sum = 0;
    PinnedBlock current(*this);
    TBlock* at = first.Get();
    while (at->NextBlock != 0) {
        auto cut = [&](const char* text) {
            line(text);
            if (repair) at->SetNextBlock(0);
        };
        if (at->UsedBytes != dataSize) {
            cut("Invalid block size");
            break;
        }
        const int32_t next = at->NextBlock;
        if (next < 1 || next > blockCount) {
            cut("Invalid intra-block pointer");
            break;
        }
        if (walked.count(next) != 0) {
            cut("Recursive intra-block pointer");
            break;
        }
        if (heldBefore(next)) {
            cut("Invalid intra-block pointer");
            break;
        }
        TBlock* nextBlock = nullptr;
        GetBlock(nullptr, next, 1, false, nextBlock);
        PinnedBlock following(*this);
        following.Reset(nextBlock);
        if (nextBlock->BlobId != blobId) {
            if (!restampIds) {
                cut("Invalid intra-block pointer");
                break;
            }
            if (repair) nextBlock->SetOwnerId(blobId);
        }
        if (repair) nextBlock->SetPriorBlock(at->BlockNo);
        sum += at->UsedBytes;
        walked.insert(next);
        following.Forget();
        current.Reset(nextBlock);
        at = nextBlock;
    }
    if (at->UsedBytes > dataSize) {
        line("Invalid block size");
        if (repair) {
            at->UsedBytes = static_cast<uint16_t>(dataSize);
            at->Modified = true;
        }
    }
    sum += std::min<int32_t>(at->UsedBytes, dataSize);
    if (first->BlobLength != sum) {
        line("BLOB size mismatch");
        if (repair) first->SetBlobLength(static_cast<int32_t>(sum));
    }
    if (held != nullptr) {
        // The blocks kept: in verify mode all that were walked, in repair mode the chain as cut.
        for (const int32_t block : walked) {
            if (block >= 0 && static_cast<size_t>(block) < held->size()) (*held)[static_cast<size_t>(block)] = true;
        }
    }
    return answer;
}

int32_t TBlobFile::GetWholeBlockCount() {
    return static_cast<int32_t>(
        std::min<int64_t>(GetBlockCount(), std::max<int64_t>(GetFileSize() - kBlobHeaderSize, 0) / BlockSize));
}

bool TBlobFile::VerifyFreeChain(const TVerifyLog& log, bool verifyOnly, const std::vector<bool>& held,
                                bool reclaimLost) {
    // Only whole blocks of the file are read (verify mode leaves a part block at its end).
    const int32_t blockCount = GetWholeBlockCount();
    auto isHeld = [&](int32_t block) { return static_cast<size_t>(block) < held.size() && held[static_cast<size_t>(block)]; };
    // The chain must stay in the file, reach each block once, keep off every live BLOB and hold
    // only blocks marked free (a save refuses to take any other).
    std::vector<bool> chained(static_cast<size_t>(blockCount) + 1, false);
    PinnedBlock current(*this);
    bool chainBad = false;
    int32_t next = HeaderInt(kBlobHdrFirstFreeOfs);
    while (next != 0) {
        if (next < 1 || next > blockCount || chained[static_cast<size_t>(next)] || isHeld(next)) {
            chainBad = true;
            break;
        }
        TBlock* block = nullptr;
        GetBlock(nullptr, next, 1, false, block);
        PinnedBlock reached(*this);
        reached.Reset(block);
        if (!block->IsFree()) {
            chainBad = true;
            break;
        }
        chained[static_cast<size_t>(next)] = true;
        next = block->NextBlock;
        reached.Forget();
        current.Reset(block);
    }
    const std::string fixed = verifyOnly ? "" : ", error fixed";
    if (chainBad) log("Invalid free BLOB block pointer in header" + fixed);
    // Blocks that no live BLOB and no free chain reach are lost to both.
    int64_t lost = 0;
    if (reclaimLost) {
        for (int32_t block = 1; block <= blockCount; ++block) {
            if (!isHeld(block) && !chained[static_cast<size_t>(block)]) ++lost;
        }
        if (lost > 0) log("Lost BLOB blocks not in free chain: " + std::to_string(lost) + fixed);
    }
    const bool found = chainBad || lost > 0;
    if (verifyOnly || !found) return !found;

    if (!reclaimLost) {
        // Not every BLOB was seen: the chain is only cut where it went wrong.
        if (current.Get() == nullptr) {
            SetHeaderInt(kBlobHdrFirstFreeOfs, 0);
            SetHeaderModified();
        } else {
            current->SetNextBlock(0);
        }
        return false;
    }
    current.Reset(nullptr);
    // The free chain is made anew from every block that no live BLOB holds, in block order.
    int32_t head = 0;
    for (int32_t block = blockCount; block >= 1; --block) {
        if (isHeld(block)) continue;
        TBlock* b = nullptr;
        GetBlock(nullptr, block, 1, false, b);
        PinnedBlock pinned(*this);
        pinned.Reset(b);
        b->MarkFree();
        b->SetNextBlock(head);
        head = block;
    }
    SetHeaderInt(kBlobHdrFirstFreeOfs, head);
    SetHeaderModified();
    return false;
}

}  // namespace kavori
