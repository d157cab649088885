/*
 * Encodes field values as byte strings whose order follows the order of the values, and builds and
 * compares sort keys made of them. A key holds one segment per field, a flag byte followed by the
 * key bytes, and ends with the record number. BuildSortKey takes the values from a record and
 * passes them through EncodeKeyField to EncodeKeyValue, which picks the writer for the type.
 * CompareSortKeys walks the same layout, so both sides need the same format. With language 0 a
 * descending field is inverted in the key itself; with any other language the comparison reverses
 * it, so the two functions must change together.
 */
#include "engine/storage/field_keys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "engine/storage/collation.h"
#include "engine/storage/sql_format.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

constexpr uint8_t kAutoIncSubType = fstAutoInc;
// The four-byte record number fills bytes 5 to 8 of a record.
constexpr size_t kRecordIdOffset = 5;

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// Puts the low byte first whatever the host's byte order: 0x34, 0x12 gives 0x1234.
uint16_t ReadUInt16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Copying avoids the alignment and aliasing trouble of a pointer cast, since values can start at
// any byte.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// With the most significant byte first, comparing bytes gives the same result as comparing
// unsigned numbers: 258 in two bytes is 01 02 and sorts after 255, which is 00 FF. Bits above the
// requested width are dropped.
void WriteBigEndian(uint64_t v, uint8_t* dest, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        dest[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Turns ascending byte order into descending: 1 and 2 become 254 and 253. Applying it twice
// restores the bytes.
void InvertRange(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// ---- Sizes -----------------------------------------------------------------------------------------

uint8_t FieldDataSize(uint8_t fieldType, uint8_t declaredSize) {
    switch (fieldType) {
    // One byte more than declared, for the terminating zero: a size of 20 gives 21. The sum is an
    // int, so 255 + 1 does not wrap to 0 before the limit is applied.
    case ftString:
        // Declared sizes go up to 250; a larger (invalid) one is kept within the byte.
        return static_cast<uint8_t>(std::min(declaredSize + 1, 255));
    case ftDate:
    case ftInt32:
    case ftTime:
    case ftUInt32:
        return 4;
    case ftBlob:
    case ftFloat:
    case ftTimeStamp:
    case ftInt64:
        return 8;
    case ftBoolean:
    case ftInt16:
    case ftUInt16:
        return 2;
    case ftBCD:
        return static_cast<uint8_t>(kBCDSize);
    case ftExtended:
        return 10;
    default:  // bytes, varbytes and anything else: the declared size
        return declaredSize;
    }
}

// A BCD value is keyed as a 64-bit currency number, hence 8 bytes whatever its stored size. The
// flag byte in front of a segment is not included.
uint8_t FieldKeySize(uint8_t fieldType, uint8_t physicalSize) { return fieldType == ftBCD ? 8 : physicalSize; }

// The type and the declared size must already be in the descriptor. The key functions read the
// stored physical size, so this has to run again after either one changes.
void SetFieldDataSize(void* fieldDesc) {
    uint8_t* d = Bytes(fieldDesc);
    d[kFieldDescPhysSizeOfs] = FieldDataSize(d[kFieldDescTypeOfs], d[kFieldDescSizeOfs]);
}

void SetFieldDataScale(void* fieldDesc) {
    uint8_t* d = Bytes(fieldDesc);
    d[kFieldDescPhysDecimalsOfs] = d[kFieldDescDecimalsOfs];
}

uint8_t GetFieldKeySize(const void* fieldDesc) {
    const uint8_t* d = Bytes(fieldDesc);
    return FieldKeySize(d[kFieldDescTypeOfs], d[kFieldDescPhysSizeOfs]);
}

// ---- Writers ---------------------------------------------------------------------------------------

void IntToSortKey(int32_t value, uint8_t* dest) {
    // Flipping the sign bit moves negative numbers below positive ones: -1 becomes 7F FF FF FF, 0
    // becomes 80 00 00 00 and 1 becomes 80 00 00 01.
    WriteBigEndian(static_cast<uint32_t>(value) ^ 0x80000000u, dest, 4);
}

void SmallIntToSortKey(int16_t value, uint8_t* dest) {
    WriteBigEndian(static_cast<uint16_t>(value) ^ 0x8000u, dest, 2);
}

void WordToSortKey(uint16_t value, uint8_t* dest) { WriteBigEndian(value, dest, 2); }

void Int64ToSortKey(uint8_t* dest, int64_t value) {
    WriteBigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, dest, 8);
}

void CurrToSortKey(uint8_t* dest, Currency value) { Int64ToSortKey(dest, value); }

// Positive values get the sign bit set, and negative ones have every bit flipped so that a larger
// magnitude sorts lower. The leading bytes are 3F FF for -2.0, 40 0F for -1.0 and BF F0 for 1.0.
void FloatToSortKey(uint8_t* dest, double value) {
    if (value == 0) value = 0.0;  // -0.0 keys as +0.0
    uint64_t bits = std::bit_cast<uint64_t>(value);
    constexpr uint64_t kSign = 0x8000000000000000ull;
    bits = (bits & kSign) ? ~bits : (bits | kSign);
    WriteBigEndian(bits, dest, 8);
}

// A count of 0 means 256 bytes, which the parameter cannot express otherwise; it does not mean
// nothing to do.
void InvertBytes(uint8_t* buffer, uint8_t count) { InvertRange(buffer, count == 0 ? 256 : count); }

// Unsigned arithmetic avoids signed overflow. The smallest value, -2147483648, comes back
// unchanged.
int32_t NegateInt(int32_t value) { return static_cast<int32_t>(0u - static_cast<uint32_t>(value)); }

// ---- Encoding --------------------------------------------------------------------------------------

void EncodeKeyValue(uint8_t fieldType, uint8_t physicalSize, uint8_t* value, uint8_t* segment,
                    bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId) {
    // The segment needs keySize + 1 bytes, and its flag byte must be set by the caller beforehand,
    // because a descending key inverts the flag as well.
    const size_t keySize = FieldKeySize(fieldType, physicalSize);
    uint8_t* out = segment + 1;
    // The fixed forms are built here and then copied at the key size, so a descriptor whose
    // physical size does not match its type never writes past its segment.
    uint8_t fixed[8] = {};
    size_t fixedSize = 0;

    switch (fieldType) {
    case ftString: {
        const size_t limit = std::min(keySize, kKeyScratchSize);
        // Changes the caller's value in place, so pass a copy when the original is still needed,
        // as BuildSortKey does.
        if (caseInsensitive) LocaleUpperCase(languageId, sortId, reinterpret_cast<char*>(value), limit);
        const void* nul = std::memchr(value, 0, limit);
        // Counts the terminating zero when there is one. Whatever follows it in the value is
        // replaced by zeros in the key, so leftovers of an earlier, longer text cannot make equal
        // strings differ.
        const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - value) + 1 : limit;
        std::memcpy(out, value, n);
        std::memset(out + n, 0, keySize - n);
        if (languageId == 0 && descending && keySize > 0) InvertRange(segment, keySize);
        return;
    }
    case ftDate:
    case ftInt32:
    case ftTime:
        IntToSortKey(Load<int32_t>(value), fixed);
        fixedSize = 4;
        break;
    case ftInt16:
        SmallIntToSortKey(Load<int16_t>(value), fixed);
        fixedSize = 2;
        break;
    case ftBoolean:
    case ftUInt16:
        WordToSortKey(Load<uint16_t>(value), fixed);
        fixedSize = 2;
        break;
    case ftInt64:
        Int64ToSortKey(fixed, Load<int64_t>(value));
        fixedSize = 8;
        break;
    case ftFloat:
    case ftTimeStamp:
        FloatToSortKey(fixed, Load<double>(value));
        fixedSize = 8;
        break;
    case ftBCD:
        // At four decimals, saturated beyond the currency range; a precision of 0 keys as 0.
        CurrToSortKey(fixed, BCDToCurrValue(value));
        fixedSize = 8;
        break;
    default: {  // BLOB, bytes, 32-bit unsigned, extended, varbytes and others: stored bytes
        const size_t n = std::min(keySize, kKeyScratchSize);
        std::memcpy(out, value, n);
        std::memset(out + n, 0, keySize - n);
        if (languageId == 0 && descending) InvertRange(segment, keySize + 1);
        return;
    }
    }
    // Normally both sizes are equal. A 32-bit value with a physical size of 2 keeps its two
    // leading bytes; with a size of 6 it is followed by two zeros.
    const size_t n = std::min(keySize, fixedSize);
    std::memcpy(out, fixed, n);
    std::memset(out + n, 0, keySize - n);
    // The flag is inverted too: 1 becomes 254 and 0 becomes 255, so records without a value come
    // last in descending order and first in ascending order.
    if (languageId == 0 && descending) InvertRange(segment, keySize + 1);
}

void EncodeKeyField(const void* fieldDesc, uint8_t* value, uint8_t* segment, bool caseInsensitive,
                    bool descending, uint16_t languageId, uint16_t sortId) {
    const uint8_t* d = Bytes(fieldDesc);
    EncodeKeyValue(d[kFieldDescTypeOfs], d[kFieldDescPhysSizeOfs], value, segment, caseInsensitive, descending,
                   languageId, sortId);
}

// ---- Comparators -----------------------------------------------------------------------------------

int CompareRecordNo(int64_t recordNo, int64_t number) { return (recordNo > number) - (recordNo < number); }
// Comparing instead of subtracting avoids overflow of the 64-bit difference and its truncation to
// int.
int ComparePageNo(int64_t pageNo, int64_t number) { return (pageNo > number) - (pageNo < number); }
int CompareBlockNo(int64_t blockNo, int64_t number) { return (blockNo > number) - (blockNo < number); }
int ComparePageNumbers(int64_t pageA, int64_t pageB) { return (pageA > pageB) - (pageA < pageB); }

// ---- Sort keys -------------------------------------------------------------------------------------

size_t SortKeyLength(const TSortKeyFormat& format) {
    size_t length = kRecordIdKeySize;
    // The extra byte is the flag. A 32-bit integer adds 5 bytes, and a string declared with 20
    // characters adds 22.
    for (const uint8_t* d : format.Fields) length += size_t{GetFieldKeySize(d)} + 1;
    return length;
}

// Rewrites the descriptor in place so that a memo is keyed as a short string. The offset and the
// descending flag stay, so the field still points to its slot in the record.
void SetMemoTextSortField(uint8_t* fieldDesc) {
    fieldDesc[kFieldDescTypeOfs] = ftString;
    fieldDesc[kFieldDescSubTypeOfs] = fstMemo;
    fieldDesc[kFieldDescSizeOfs] = kMemoSortTextLength;
    fieldDesc[kFieldDescPhysSizeOfs] = kMemoSortTextLength + 1;
}

bool IsMemoTextSortField(const uint8_t* fieldDesc) {
    return fieldDesc[kFieldDescTypeOfs] == ftString && fieldDesc[kFieldDescSubTypeOfs] == fstMemo;
}

void BuildSortKey(const TSortKeyFormat& format, const uint8_t* record, size_t recordSize, uint8_t* key) {
    const size_t length = SortKeyLength(format);
    // The key buffer must hold SortKeyLength bytes.
    std::memset(key, 0, length);
    size_t pos = 0;
    for (const uint8_t* d : format.Fields) {
        const uint8_t type = d[kFieldDescTypeOfs];
        const uint8_t physSize = d[kFieldDescPhysSizeOfs];
        const size_t offset = ReadUInt16(d + kFieldDescOffsetOfs);
        // Cleared anew for each field, so a missing value is encoded from zeros and all records
        // without a value get the same segment.
        uint8_t scratch[256] = {};
        uint8_t present = 0;
        if (IsMemoTextSortField(d)) {
            // The slot's null byte says whether there is a memo; its text comes from the BLOB.
            if (format.TextSource != nullptr && offset < recordSize && record[offset] != 0) {
                present = 1;
                format.TextSource->ReadSortText(d, record, scratch, kMemoSortTextLength);
            }
        } else if (type == ftInt32 && d[kFieldDescSubTypeOfs] == kAutoIncSubType) {
            // The number starts right at the offset, with no null byte before it, so it counts as
            // present whenever it lies inside the record, even if it is 0.
            if (offset + 4 <= recordSize) {
                present = 1;
                std::memcpy(scratch, record + offset, 4);
            }
        } else if (offset + 1 + physSize <= recordSize && record[offset] != 0) {
            present = 1;
            // Skips the null byte that the condition above has just tested.
            std::memcpy(scratch, record + offset + 1, std::min<size_t>(physSize, kKeyScratchSize));
        }
        // Has to come before the encoding, which may invert this byte along with the rest.
        key[pos] = present;
        EncodeKeyField(d, scratch, key + pos, format.CaseInsensitive, d[kFieldDescDescendingOfs] != 0,
                       format.LanguageId, format.SortId);
        pos += size_t{GetFieldKeySize(d)} + 1;
    }
    // A record too short to hold its number, below 9 bytes, is keyed with 0.
    const int32_t recordId = recordSize >= kRecordIdOffset + 4 ? Load<int32_t>(record + kRecordIdOffset) : 0;
    IntToSortKey(recordId, key + pos);
}

int CompareSortKeys(const TSortKeyFormat& format, size_t keyLength, const uint8_t* keyA, const uint8_t* keyB,
                    bool includeRecordId) {
    size_t pos = 0;
    for (const uint8_t* d : format.Fields) {
        // A keyLength shorter than the full key compares only the leading part; the field where it
        // ends is cut to the bytes that remain.
        if (pos >= keyLength) break;
        const size_t keySize = GetFieldKeySize(d);
        const bool descending = d[kFieldDescDescendingOfs] != 0;
        if (format.LanguageId == 0) {
            const size_t len = std::min(keySize + 1, keyLength - pos);
            // Descending segments are already inverted here, so a plain ascending comparison is
            // right for both directions.
            if (int r = CompareBytes(keyA + pos, keyB + pos, len, false)) return Sign(r);
            pos += len;
        } else if (d[kFieldDescTypeOfs] == ftString) {
            // The flag is compared separately because it is not text. The locale comparison should
            // see only the characters after it.
            if (int r = CompareBytes(keyA + pos, keyB + pos, 1, descending)) return Sign(r);
            const size_t len = std::min(keySize, keyLength - pos - 1);
            const std::string_view a(reinterpret_cast<const char*>(keyA + pos + 1), len);
            const std::string_view b(reinterpret_cast<const char*>(keyB + pos + 1), len);
            if (len > 0) {
                // Compared in ascending order and reversed afterwards for a descending field,
                // since the stored text was not inverted for this language.
                int r = Sign(CompareTextLocale(format.LanguageId, format.SortId, a, b, len, false));
                if (r != 0) return descending ? -r : r;
            }
            pos += len + 1;
        } else {
            const size_t len = std::min(keySize + 1, keyLength - pos);
            if (int r = CompareBytes(keyA + pos, keyB + pos, len, descending)) return Sign(r);
            pos += len;
        }
    }
    // What is left after the fields is the record number, always ascending. It gives records with
    // equal values a fixed order; without it they compare as 0.
    if (includeRecordId && pos < keyLength) return Sign(CompareBytes(keyA + pos, keyB + pos, keyLength - pos, false));
    return 0;
}

}  // namespace kavori
