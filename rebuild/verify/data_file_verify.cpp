// Checks of the data file's header and field descriptors.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/expressions/value_convert.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/utilities.h"
#include "rebuild/verify/verify_names.h"

namespace kavori {

namespace {

using verify::Suffix;

uint8_t NameLength(const uint8_t* d) { return d[fdName]; }

std::string StoredName(const uint8_t* d) {
    return std::string(reinterpret_cast<const char*>(d + fdName + 1),
                       std::min<size_t>(d[fdName], kMaxFieldNameLength));
}

void StoreName(uint8_t* d, const std::string& name) {
    std::memset(d + fdName, 0, kMaxFieldNameLength + 1);
    d[fdName] = static_cast<uint8_t>(name.size());
    std::memcpy(d + fdName + 1, name.data(), name.size());
}

std::string SlotText(const uint8_t* slot) {
    return std::string(reinterpret_cast<const char*>(slot + 1),
                       std::min<size_t>(slot[0], static_cast<size_t>(kMaxFieldTextLength)));
}

bool IsAutoInc(const uint8_t* d) { return d[kFieldDescTypeOfs] == ftInt32 && d[kFieldDescSubTypeOfs] == fstAutoInc; }

bool IsSizedType(uint8_t type) { return type == ftString || type == ftBytes || type == ftVarBytes; }

// The declared size that gives a sized type the physical size, or -1 when none can.
int DeclaredSizeFor(uint8_t type, int physical) {
    const int declared = type == ftString ? physical - 1 : physical;
    return declared >= 1 && declared <= 250 ? declared : -1;
}

// The offsets of a layout chain from the first field byte (the auto-increment field sits on the
// record id); returns the record size they lead to.
int32_t ChainOffsets(const std::vector<TFieldDescImage>& descs, std::vector<int32_t>& offsets) {
    int32_t running = kRecordDataOffset;
    offsets.clear();
    for (const TFieldDescImage& d : descs) {
        if (IsAutoInc(d.data())) {
            offsets.push_back(kRecordIdOffset);
        } else {
            offsets.push_back(running);
            running += d[kFieldDescPhysSizeOfs] + 1;
        }
    }
    return running;
}

bool ChainHolds(const std::vector<TFieldDescImage>& descs, const std::vector<int32_t>& offsets) {
    for (size_t i = 0; i < descs.size(); ++i) {
        if (LoadLE<uint16_t>(&descs[i][kFieldDescOffsetOfs]) != offsets[i]) return false;
    }
    return true;
}

// Whether the first blocks of a BLOB file of `area` bytes after its header have headers a block of
// `size` bytes could have (links inside the file, no more used bytes than a block holds); `whole`:
// the blocks also fill the area exactly.
bool BlobBlocksFit(std::ifstream& file, int64_t area, int32_t size, bool whole) {
    if (whole && area % size != 0) return false;
    const int64_t blocks = area / size;
    // Enough blocks to tell a size apart without reading a large file through for every size.
    constexpr int64_t kBlocksLooked = 256;
    uint8_t header[kBlockHeaderSize];
    for (int64_t k = 1; k <= std::min(blocks, kBlocksLooked); ++k) {
        file.clear();
        file.seekg(kBlobHeaderSize + (k - 1) * size);
        if (!file.read(reinterpret_cast<char*>(header), kBlockHeaderSize)) return false;
        const int32_t prior = LoadLE<int32_t>(header + kBlockPriorOfs);
        const int32_t next = LoadLE<int32_t>(header + kBlockNextOfs);
        if (prior < 0 || prior > blocks || next < 0 || next > blocks || next == k ||
            LoadLE<uint16_t>(header + kBlockUsedOfs) > size - kBlockHeaderSize) {
            return false;
        }
    }
    return true;
}

// The bytes of the BLOB file `name` after its header (0 for none or no file).
int64_t BlobArea(std::ifstream& file) {
    if (!file) return 0;
    file.seekg(0, std::ios::end);
    return std::max<int64_t>(static_cast<int64_t>(file.tellg()) - kBlobHeaderSize, 0);
}

// The block size under which every block of the BLOB file `name` has a header a block could have;
// 512 when the file has no blocks, 0 when no size fits. The default 512 is tried first.
int32_t FittingBlobBlockSize(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    const int64_t area = BlobArea(file);
    if (area == 0) return kDefaultBlobBlockSize;
    if (BlobBlocksFit(file, area, kDefaultBlobBlockSize, true)) return kDefaultBlobBlockSize;
    for (int32_t size = kMinCheckedBlobBlockSize; size <= 65535; ++size) {
        if (BlobBlocksFit(file, area, size, true)) return size;
    }
    return 0;
}

// Whether the blocks of the BLOB file `name` could be of the stored `size`: their headers are
// read at that size (a file cut in a block still fits; its chains are mended block by block).
bool StoredBlobBlockSizeFits(const std::string& name, int32_t size) {
    std::ifstream file(name, std::ios::binary);
    const int64_t area = BlobArea(file);
    return area == 0 || BlobBlocksFit(file, area, size, false);
}

}  // namespace

bool TDataFile::VerifyOrRepair(const TVerifyLog& log, bool verifyOnly, bool* unfixable) {
    bool answer = true;
    // A header counting no fields hides the descriptors that follow it: they are counted where
    // they lie (each numbered by its position, of a known type, with a name), and taken when
    // their layout makes the stored record size.
    if (GetFieldCount() == 0) {
        std::vector<TFieldDescImage> found;
        const int64_t size = GetFileSize();
        for (int32_t i = 0; i < kMaxDataFields; ++i) {
            const int64_t at = kDataHeaderSize + int64_t{i} * kDataFieldDescSize;
            if (at + kDataFieldDescSize > size) break;
            TFieldDescImage d{};
            ReadAt(at, d.data(), kDataFieldDescSize);
            if (IsEncrypted()) {
                const TScramblerKey key = TableDataKey();
                DecryptBuffer(d.data(), kDataFieldDescSize, key.Low, key.High);
            }
            if (LoadLE<uint16_t>(d.data() + fdNumber) != i + 1 || !IsKnownType(d[kFieldDescTypeOfs]) ||
                d[fdName] == 0 || d[fdName] > kMaxFieldNameLength) {
                break;
            }
            found.push_back(d);
        }
        std::vector<int32_t> foundOffsets;
        const bool fits = !found.empty() && ChainOffsets(found, foundOffsets) == GetRecordSize();
        const std::string text = "Invalid field count of 0 in table header";
        if (verifyOnly || !fits) {
            // Nothing of the table can be read without its fields.
            log(verifyOnly ? text : text + ", error cannot be fixed (no field descriptors after the header make the "
                                           "record size)");
            if (unfixable != nullptr) *unfixable = true;
            return false;
        }
        log(text + ", error fixed");
        answer = false;
        ClearCache();
        StoreLE<uint16_t>(&Header[dhFieldCount], static_cast<uint16_t>(found.size()));
        Header[dhModified] = 1;
        ReadFieldDescs();
        UpdateReadAheadCount();
    }
    const int64_t fileSize = GetFileSize();
    const int64_t headerSize = GetDataStart();
    const int64_t area = std::max<int64_t>(fileSize - headerSize, 0);
    const uint16_t storedRecordSize = GetRecordSize();

    // The layout as stored holds when its offsets chain up to the stored record size; then the
    // physical sizes are trusted and declared sizes follow them. Otherwise the layout recomputed
    // from the declared sizes is used, when it fits the file.
    std::vector<TFieldDescImage> descs(FieldDescs.begin(), FieldDescs.end());
    std::vector<int32_t> offsets;
    const bool storedChain = ChainOffsets(descs, offsets) == storedRecordSize && ChainHolds(descs, offsets);

    // Declared sizes and decimals first, so that the layout they make is known before any line.
    struct TFinding {
        bool sizeFixed = false;
        bool sizeUnfixable = false;
        int shownSize = 0;
        bool otherSize = false;
        bool decimals = false;
    };
    std::vector<TFinding> findings(descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
        uint8_t* d = descs[i].data();
        TFinding& f = findings[i];
        const uint8_t type = d[kFieldDescTypeOfs];
        f.shownSize = d[kFieldDescSizeOfs];
        if (type != ftBCD && d[kFieldDescDecimalsOfs] != 0) {
            f.decimals = true;
            d[kFieldDescDecimalsOfs] = 0;
        }
        if (!IsKnownType(type)) continue;
        if (storedChain) {
            const int physical = d[kFieldDescPhysSizeOfs];
            if (IsSizedType(type)) {
                if (FieldDataSize(type, d[kFieldDescSizeOfs]) == physical && d[kFieldDescSizeOfs] >= 1 &&
                    d[kFieldDescSizeOfs] <= 250) {
                    continue;
                }
                const int declared = DeclaredSizeFor(type, physical);
                if (declared < 0) {
                    f.sizeUnfixable = true;
                } else {
                    f.sizeFixed = true;
                    d[kFieldDescSizeOfs] = static_cast<uint8_t>(declared);
                }
            } else if (physical != FieldDataSize(type, 0)) {
                f.otherSize = true;
                f.sizeUnfixable = true;
            } else if (d[kFieldDescSizeOfs] != 0) {
                f.otherSize = true;
                f.sizeFixed = true;
                d[kFieldDescSizeOfs] = 0;
            }
        } else {
            if (IsSizedType(type)) {
                if (d[kFieldDescSizeOfs] >= 251) {
                    f.sizeFixed = true;
                    d[kFieldDescSizeOfs] = 250;
                } else if (d[kFieldDescSizeOfs] == 0) {
                    f.sizeUnfixable = true;
                }
            } else if (d[kFieldDescSizeOfs] != 0) {
                f.otherSize = true;
                f.sizeFixed = true;
                d[kFieldDescSizeOfs] = 0;
            }
            SetFieldDataSize(d);
        }
        SetFieldDataScale(d);
    }
    const int32_t recordSize = ChainOffsets(descs, offsets);
    // A recomputed layout is taken only when it fits the file as it is.
    const bool layoutFits = storedChain || recordSize == storedRecordSize || (area > 0 && area % recordSize == 0);
    const bool fixing = !verifyOnly && layoutFits;
    if (unfixable != nullptr) *unfixable = !layoutFits;

    auto finding = [&](const std::string& text) {
        answer = false;
        log(text);
    };
    // Lines about a field: the verify text, or the repair text as far as anything is changed.
    auto fieldLine = [&](const std::string& text, bool fixable = true) {
        finding(text + Suffix(verifyOnly, fixable && layoutFits, " in table header"));
    };

    for (size_t i = 0; i < descs.size(); ++i) {
        uint8_t* d = descs[i].data();
        const TFinding& f = findings[i];
        const uint16_t position = static_cast<uint16_t>(i + 1);
        const uint16_t number = LoadLE<uint16_t>(d + fdNumber);
        const uint8_t type = d[kFieldDescTypeOfs];
        std::string name = StoredName(d);
        auto rename = [&](const std::string& newName) {
            if (!fixing) return;
            name = verify::CutName(newName);
            StoreName(d, name);
        };

        if (name.empty()) {
            fieldLine("Invalid field name (blank) for field # " + std::to_string(number));
            rename("Repaired_Fld" + std::to_string(number));
        } else if (!verify::GoodFirstCharacter(name)) {
            fieldLine("Invalid field name (first character) for field " + name);
            rename("_" + name);
        }
        if (NameLength(d) > kMaxFieldNameLength) {
            // The line shows the name the slot holds, not the padding and bytes stored after it.
            const std::string shown = name.substr(0, std::min(name.find('\0'), size_t{kMaxFieldNameLength}));
            fieldLine("Invalid field name (too long) for field " + shown);
            rename(shown);
        }
        const std::string trimmed = verify::TrimName(name);
        for (size_t j = 0; j < descs.size(); ++j) {
            if (j == i || !AnsiSameText(verify::TrimName(StoredName(descs[j].data())), trimmed)) continue;
            fieldLine("Invalid field name (duplicate) for field " + name);
            // A name beginning with a digit would fail the first-character rule.
            rename("_" + std::to_string(number) + name);
            break;
        }

        if (!IsKnownType(type)) {
            fieldLine("Invalid field data type (Unknown) for field " + name, false);
        }
        if (IsSizedType(type) && (f.sizeFixed || f.sizeUnfixable)) {
            const std::string text = "Invalid field length for field " + name + " in table header (" +
                                     std::to_string(f.shownSize) + ")";
            finding(verifyOnly ? text : text + Suffix(false, f.sizeFixed && layoutFits));
        } else if (f.otherSize) {
            fieldLine("Invalid field length for field " + name, f.sizeFixed);
        }

        struct TText {
            size_t offset;
            const char* what;
        };
        for (const TText& t : {TText{fdDefaultValue, "default"}, TText{fdMinValue, "minimum"},
                               TText{fdMaxValue, "maximum"}}) {
            if (d[t.offset] <= kMaxFieldTextLength && IsValidConstantForType(SlotText(d + t.offset), type)) continue;
            fieldLine(std::string("Invalid ") + t.what + " value for field " + name);
            std::memset(d + t.offset, 0, kMaxFieldTextLength + 1);
        }
        // The description is free text; only a length past its slot is damage.
        if (d[fdDescription] > kMaxFieldTextLength) {
            fieldLine("Invalid description for field " + name);
            std::memset(d + fdDescription, 0, kMaxFieldTextLength + 1);
        }
        if (f.decimals) fieldLine("Invalid field decimals for field " + name);
        // A field marked as taking no room in the record has none of the offsets laid out here.
        if (LoadLE<uint16_t>(d + kFieldDescOffsetOfs) != offsets[i] || d[fdComputed] != 0) {
            fieldLine("Invalid field offset for field " + name);
            StoreLE<uint16_t>(d + kFieldDescOffsetOfs, static_cast<uint16_t>(offsets[i]));
            d[fdComputed] = 0;
        }
        if (number != position) {
            fieldLine("Invalid field number for field " + name);
            StoreLE<uint16_t>(d + fdNumber, position);
        }
    }

    // The header.
    auto headerLine = [&](const std::string& text) { finding(text + Suffix(verifyOnly, layoutFits)); };
    if (Header[dhVersion] != kDataFileVersion) headerLine("Invalid file version in table header");
    if (recordSize != storedRecordSize) headerLine("Invalid physical record length in table header");
    const int64_t remainder = area % recordSize;
    if (area > 0 && remainder != 0) headerLine("Physical records not aligned on even record size boundaries");
    const int64_t records = (area - remainder) / recordSize;
    if (GetNextRecordNo() != records + 1) headerLine("Physical record count not correct");
    const int32_t firstFree = LoadLE<int32_t>(&Header[dhFirstFree]);
    if (firstFree < 0 || firstFree > records) headerLine("Invalid next free record pointer");
    const auto blobFields = std::count_if(descs.begin(), descs.end(),
                                          [](const TFieldDescImage& d) { return d[kFieldDescTypeOfs] == ftBlob; });
    if (GetBlobFieldCount() != blobFields) headerLine("Invalid BLOB field count in table header");
    // A block size no BLOB file could have is taken from the BLOB file's blocks (the blocks of an
    // encrypted one are scrambled: nothing to tell it by).
    const int32_t storedBlockSize = LoadLE<int32_t>(&Header[dhBlobBlockSize]);
    int32_t blockSize = storedBlockSize;
    const std::string blobName = verify::WithExtension(FileName, ".BLB");
    // So is a usable size the blocks' headers do not fit when another size fits them all (one
    // flipped bit would otherwise have the repair cut every chain of the file).
    const bool readable = !IsEncrypted() && !InMemory;
    bool wrongSize = blobFields > 0 && !IsUsableBlobBlockSize(storedBlockSize);
    if (wrongSize) {
        blockSize = readable ? FittingBlobBlockSize(blobName) : 0;
    } else if (blobFields > 0 && readable && storedBlockSize >= kMinCheckedBlobBlockSize &&
               !StoredBlobBlockSizeFits(blobName, storedBlockSize)) {
        const int32_t fitting = FittingBlobBlockSize(blobName);
        wrongSize = fitting != 0 && fitting != storedBlockSize;
        if (wrongSize) blockSize = fitting;
    }
    if (wrongSize) {
        const std::string text = "Invalid BLOB block size of " + std::to_string(storedBlockSize) + " in table header";
        if (verifyOnly)
            finding(text);
        else if (blockSize != 0 && layoutFits)
            finding(text + ", error fixed");
        else
            finding(text + ", error cannot be fixed (no block size fits the blocks of the BLOB file)");
    }

    if (!fixing) return answer;

    if (!std::equal(descs.begin(), descs.end(), FieldDescs.begin())) {
        std::copy(descs.begin(), descs.end(), FieldDescs.begin());
        DescsModified = 1;
        // Cursors take key fields anew from the mended descriptors.
        StampFieldDescs();
    }
    if (remainder != 0 && area > 0) {
        ClearCache();
        {
            TScopedFileAccess guard(*this);
            Seek(soFromBeginning, fileSize - remainder);
            Write(nullptr, 0);
        }
        if (Settings().ForceBufferFlush) Flush();
        if (Owner) Owner->MarkWritten();
    }
    if (recordSize != storedRecordSize) {
        ClearCache();
        StoreLE<uint16_t>(&Header[dhRecordSize], static_cast<uint16_t>(recordSize));
        UpdateReadAheadCount();
    }
    StoreLE<int32_t>(&Header[dhNextRecordNo], static_cast<int32_t>(records + 1));
    StoreLE<uint16_t>(&Header[dhBlobFieldCount], static_cast<uint16_t>(blobFields));
    if (blockSize != storedBlockSize && blockSize != 0) StoreLE<int32_t>(&Header[dhBlobBlockSize], blockSize);
    Header[dhVersion] = kDataFileVersion;
    StoreLE<int32_t>(&Header[dhFirstFree], 0);
    Header[dhModified] = 1;
    return answer;
}

}  // namespace kavori
