// Moving a value from one engine field type to another: SQL-form date and time texts into their
// stored forms, conversion of a stored value between any two field types, the check that a text is
// a valid constant of a type, and the normalisation of stored booleans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/storage/field_types.h"
#include "platform/rtl/dates.h"

namespace kavori {

// Size of the in-place conversion buffer that ConvertFieldValue works on.
constexpr size_t kConvertBufferSize = 251;
// Longest text a string value holds in that buffer (the terminating NUL takes the last byte).
constexpr size_t kMaxConvertText = kConvertBufferSize - 1;

// Stored form of 1899-12-30 00:00 as a timestamp (day 693594 x 86400000).
constexpr TStoredTimeStamp kTimeStampOfDayZero = 59926521600000.0;

// ---- Date-time value <-> stored forms -------------------------------------------------------------
// Day number = integral part + 693594; milliseconds of the day = the time-of-day fraction x 86400000
// rounded to the nearest millisecond. A day number below 1 has no date-time value; a value with
// no date (outside 0001-01-01..9999-12-31, not finite) gives 0.

TStoredDate DateTimeToStoredDate(rtl::TDateTime value);
TStoredTime DateTimeToStoredTime(rtl::TDateTime value);            // 0 .. 86399999
TStoredTimeStamp DateTimeToStoredTimeStamp(rtl::TDateTime value);  // day x 86400000 + ms
// False when the stored value has no date-time value (a day number outside 0001-01-01..9999-12-31,
// a time outside the day, a timestamp that is not finite or out of range).
bool StoredDateToDateTime(TStoredDate date, rtl::TDateTime& value);
bool StoredTimeToDateTime(TStoredTime time, rtl::TDateTime& value);
bool StoredTimeStampToDateTime(TStoredTimeStamp timeStamp, rtl::TDateTime& value);

// ---- Conversions ----------------------------------------------------------------------------------

// For type 2 (date), 10 (time) or 11 (timestamp) reads the SQL-format NUL-terminated text in the
// buffer and overwrites its first 4 (date, time) or 8 (timestamp) bytes with the stored form. An
// invalid text stores the value of 1899-12-30 00:00 instead (693594; 0 ms; 59926521600000.0) and
// returns false. Other types: true, the buffer untouched. bufferSize bounds the text and must hold
// the stored form; a buffer too small for it returns false untouched.
bool TextToDateTimeStorage(char* buffer, uint8_t type,
                           size_t bufferSize = std::numeric_limits<size_t>::max());

// Converts the value in a buffer of at least kConvertBufferSize bytes in place, from its stored form
// in the source type to the stored form in the target type; every byte of the first 251 that the
// target value does not occupy is zero afterwards. Sizes are byte counts of the stored values (for
// a string, its field size in characters); targetDecimals are the places of a BCD target; the
// source decimals are not used. Returns false when the pair is not supported (buffer zeroed) or the
// value does not convert or does not fit the target (buffer holds the target's failure value: the
// empty text, day 693594, 0 ms, 59926521600000.0, or zero). Never raises.
bool ConvertFieldValue(uint8_t sourceType, uint8_t sourceSize, uint8_t sourceDecimals,
                       uint8_t targetType, uint8_t targetSize, uint8_t targetDecimals,
                       uint8_t* buffer);

// True when the text is acceptable as a default, minimum or maximum value of a field of the type.
bool IsValidConstantForType(const std::string& text, uint16_t type);

// 0 and 1 as they are, every other value 1.
uint16_t NormalizeBool(uint16_t value);

}  // namespace kavori
