// Stored sizes of field values and their byte-comparable key forms.
//
// Every key of the engine (index keys, filter ranges, full-text entries, sort keys) is a run of
// per-field segments: the field's null byte (0 null, 1 value) followed by the key bytes of the
// value, written by EncodeKeyField. The key forms are chosen so that an ascending unsigned byte
// comparison of two segments orders values numerically (strings by their bytes) and places null
// before every value. A descending field under language 0 has its segment inverted.
//
// Field descriptors are handled as their 768-byte stored images; the offsets used here are
// listed below (the full layout belongs to the data file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/storage/field_types.h"
#include "engine/storage/sql_services.h"

namespace kavori {

// ---- Field descriptor image ----------------------------------------------------------------------

constexpr size_t kFieldDescSize = 768;
constexpr size_t kFieldDescTypeOfs = 84;          // byte: engine field type
constexpr size_t kFieldDescSubTypeOfs = 85;       // byte: subtype
constexpr size_t kFieldDescSizeOfs = 86;          // byte: declared size
constexpr size_t kFieldDescDecimalsOfs = 87;      // byte: declared decimals
constexpr size_t kFieldDescPhysSizeOfs = 88;      // byte: physical size
constexpr size_t kFieldDescPhysDecimalsOfs = 89;  // byte: physical decimals
constexpr size_t kFieldDescOffsetOfs = 90;        // uint16: offset of the field in the record
constexpr size_t kFieldDescDescendingOfs = 253;   // byte: descending flag (sort field copies only)

constexpr size_t kKeyScratchSize = 251;  // value scratch buffer handed to EncodeKeyField
constexpr size_t kRecordIdKeySize = 4;   // the record id closing a sort key or non-unique key

// Physical (stored) size of a value of the type: strings declared size + 1, bytes and varbytes
// and unknown types the declared size, every other type its fixed size. At most 255.
uint8_t FieldDataSize(uint8_t fieldType, uint8_t declaredSize);
// Key bytes of a value: 8 for BCD, the physical size for every other type.
uint8_t FieldKeySize(uint8_t fieldType, uint8_t physicalSize);

// Physical size := FieldDataSize(type, declared size) of the descriptor image.
void SetFieldDataSize(void* fieldDesc);
// Physical decimals := declared decimals.
void SetFieldDataScale(void* fieldDesc);
// FieldKeySize of the descriptor image.
uint8_t GetFieldKeySize(const void* fieldDesc);

// ---- Encoding --------------------------------------------------------------------------------------

// Writes the key bytes of a value at segment + 1 (the caller has written the null byte at
// segment[0]). `value` points at the field's stored bytes in a zero-filled scratch buffer of
// kKeyScratchSize bytes; a case-insensitive string is upper-cased there in place for the
// table's collation (languageId, sortId). With language 0 a descending segment is then inverted:
// the null byte and the text bytes of a string (its last key byte stays), the whole segment of
// any other type. Never writes past segment[key size]; a string is copied up to its NUL and at
// most its physical size, and the rest of its key bytes are zero.
void EncodeKeyValue(uint8_t fieldType, uint8_t physicalSize, uint8_t* value, uint8_t* segment,
                    bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId);
// EncodeKeyValue with the type and physical size of the descriptor image.
void EncodeKeyField(const void* fieldDesc, uint8_t* value, uint8_t* segment, bool caseInsensitive,
                    bool descending, uint16_t languageId, uint16_t sortId);

// The per-type writers. Integers are written most significant byte first; signed ones with
// their top bit flipped so that negative values come first.
void IntToSortKey(int32_t value, uint8_t* dest);       // 4 bytes
void SmallIntToSortKey(int16_t value, uint8_t* dest);  // 2 bytes
void WordToSortKey(uint16_t value, uint8_t* dest);     // 2 bytes, not flipped
void Int64ToSortKey(uint8_t* dest, int64_t value);     // 8 bytes
void CurrToSortKey(uint8_t* dest, Currency value);     // 8 bytes, as a 64-bit integer
// 8 bytes: a value with the sign bit clear gets the sign bit set, a value with it set has every
// bit inverted. Both zeros key as +0.0; a NaN keys by its sign bit (above +inf or below -inf).
void FloatToSortKey(uint8_t* dest, double value);
// Replaces each of `count` bytes by 255 minus the byte; a count of 0 means 256.
void InvertBytes(uint8_t* buffer, uint8_t count);

// Minus the value (the most negative value is returned unchanged).
int32_t NegateInt(int32_t value);

// ---- Comparators of the caches ---------------------------------------------------------------------

// Three-way comparison of a cached record's, page's or block's number with a number: -1 when the
// object's number is smaller, 1 when larger, else 0. Used by the binary searches of the caches.
int CompareRecordNo(int64_t recordNo, int64_t number);
int ComparePageNo(int64_t pageNo, int64_t number);
int CompareBlockNo(int64_t blockNo, int64_t number);
// Orders pages by ascending page number (-1, 0, 1).
int ComparePageNumbers(int64_t pageA, int64_t pageB);

// ---- Sort keys -------------------------------------------------------------------------------------

// What a sort in progress keys and compares by.
struct TSortKeyFormat {
    std::span<const uint8_t* const> Fields;  // descriptor images of the sort fields, in order
    bool CaseInsensitive = false;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    // Reads the texts of memo sort fields; without it they key as null.
    TSortCallbackOwner* TextSource = nullptr;
};

// Characters of a memo's text that order it.
constexpr uint8_t kMemoSortTextLength = 250;

// Turns the copy of a memo field's descriptor into a sort field that orders by the memo's text: its
// first kMemoSortTextLength characters keyed as a string field (the memo subtype stays as the
// mark), read through the format's TextSource. The field's offset still points at its BLOB slot.
void SetMemoTextSortField(uint8_t* fieldDesc);
bool IsMemoTextSortField(const uint8_t* fieldDesc);

// Length of a sort key: the sum over the sort fields of (key size + 1), plus 4.
size_t SortKeyLength(const TSortKeyFormat& format);

// Builds the sort key of a record image of `recordSize` bytes into `key` (SortKeyLength bytes):
// per sort field its null byte and EncodeKeyField with the format's options and the field's
// descending flag, then the record id (record bytes 5-8) in the 32-bit integer form. The
// auto-increment field (type 6, subtype 29) has no null byte and is never null. A null field
// keys its null byte 0 and the key form of the zero value (a null integer 00 80 00 00 00, inverted
// when descending), so all nulls compare equal; a field lying outside the record keys as null. A
// memo text field keys the text its TextSource reads.
void BuildSortKey(const TSortKeyFormat& format, const uint8_t* record, size_t recordSize, uint8_t* key);

// Compares two sort keys of `keyLength` bytes: -1, 0 or 1. Language 0 compares segments as
// unsigned bytes (descending segments are already inverted). Another language compares the texts
// of string fields with the collation, case counting, and negates for a descending field; the
// other segments as bytes, reversed for a descending field. The record id decides last, only
// when `includeRecordId` is set.
int CompareSortKeys(const TSortKeyFormat& format, size_t keyLength, const uint8_t* keyA, const uint8_t* keyB,
                    bool includeRecordId);

}  // namespace kavori
