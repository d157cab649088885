// Engine field types and subtypes, shared by field descriptors, keys, expressions and SQL.
#pragma once

#include <cstdint>

namespace kavori {

static_assert(sizeof(long double) == 16 && __LDBL_MANT_DIG__ == 64,
              "the engine's extended arithmetic needs the 80-bit x87 long double");

enum FieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftDate = 2,
    ftBlob = 3,
    ftBoolean = 4,
    ftInt16 = 5,
    ftInt32 = 6,
    ftFloat = 7,
    ftBCD = 8,
    ftBytes = 9,
    ftTime = 10,
    ftTimeStamp = 11,
    ftUInt16 = 12,
    ftUInt32 = 13,
    ftExtended = 14,
    ftVarBytes = 15,
    ftInt64 = 18,
};

enum FieldSubType : uint8_t {
    fstNone = 0,
    fstMoney = 21,
    fstMemo = 22,
    fstFmtMemo = 24,
    fstGraphic = 26,
    fstTypedBinary = 28,
    fstAutoInc = 29,
    fstFixedChar = 31,
    fstWideString = 32,
};

// Stored value forms.
using TStoredDate = int32_t;        // day number, 0001-01-01 is day 1 (1899-12-30 is 693594)
using TStoredTime = int32_t;        // milliseconds since midnight
using TStoredTimeStamp = double;    // day number * 86400000 + milliseconds of the day
using Currency = int64_t;           // fixed point, scaled by 10,000

constexpr int32_t kDateDelta = 693594;         // day number of 1899-12-30
constexpr int32_t kMSecsPerDay = 86400000;
constexpr int kBCDSize = 34;                   // stored size of a BCD value

}  // namespace kavori
