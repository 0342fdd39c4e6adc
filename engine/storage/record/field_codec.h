// The record buffer codec: one column value read out of, or written into, a
// record buffer at the column's offset. These routines define the record
// layout of every column type; every reader and writer of column values goes
// through them.
//
// Common arguments: Buffer and Offset locate the field; Size is its byte size
// including the null-indicator byte; Level is the table level (below 2:
// code page 850 text and 6-byte reals); Nullable says the field's last byte
// (Offset + Size - 1) is a null indicator: 1 value present, 0 NULL.
//
// Readers answer "present" and set Value; writers take IsNull and store the
// value bytes even for NULL (the null byte then says NULL). Where a reader's
// type is "zero when NULL" it answers the zero value in place of the bytes.
//
// Layouts (little-endian), bytes before the null byte:
//   Char              1 character
//   String            raw size 1: one character, 0 for the empty string;
//                     Size < 257, or 257 with a null byte: 1-byte length +
//                     characters; otherwise 2-byte length + characters
//   SmallInt          2 signed                 Float   8 IEEE / 6-byte real
//   Byte/Boolean/Enum 1                        LargeInt 8 signed
//   Date, AutoInc, LongInt, Memo/Blob/WideMemo block, Link: 4 signed
//   Time              2: minutes, 4: milliseconds, 8: 100-ns ticks
//   TimeStamp         4 packed date, 4 milliseconds of the day
//   WideString        2-byte count + UTF-16 units
//   GUID              16 bytes as stored
//
// Readers never read past the field: a stored length or count larger than
// the field holds is cut to the field's capacity (a damaged record reads as
// the longest text that fits), and a field too small for its type's value
// reads as the zero value, not present, while a write leaves it unchanged.
// The routines do not check Offset and Size against the buffer; callers pass
// the column definition's values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_time.h"

namespace cvd::CvdFieldCodec {

// ---- Readers: the result is "present" --------------------------------------

bool GetStringField(const uint8_t* buffer, uint32_t offset, uint16_t size, std::string& value,
                    int16_t level, bool nullable);
bool GetCharField(const uint8_t* buffer, uint32_t offset, uint16_t size, char& value, int16_t level,
                  bool nullable);
bool GetFloatField(const uint8_t* buffer, uint32_t offset, uint16_t size, double& value,
                   int16_t level, bool nullable);
// Present is also false for the value 0.
bool GetEnumField(const uint8_t* buffer, uint32_t offset, uint16_t size, uint8_t& value,
                  int16_t level, bool nullable);
bool GetGuidField(const uint8_t* buffer, uint32_t offset, uint16_t size, TGuid& value,
                  int16_t level, bool nullable);
bool GetSmallIntField(const uint8_t* buffer, uint32_t offset, uint16_t size, int16_t& value,
                      int16_t level, bool nullable);
// Date, AutoInc, LongInt and the block numbers of Memo, Blob and WideMemo.
bool GetIntegerField(const uint8_t* buffer, uint32_t offset, uint16_t size, int32_t& value,
                     int16_t level, bool nullable);
bool GetLargeIntField(const uint8_t* buffer, uint32_t offset, uint16_t size, int64_t& value,
                      int16_t level, bool nullable);
// Value in 100-ns ticks; a field of any size but 2, 4 or 8 (without the null
// byte) leaves Value as it was.
bool GetTimeField(const uint8_t* buffer, uint32_t offset, uint16_t size, TCvdTicks& value,
                  int16_t level, bool nullable);
// Without a null byte, present is false when both words are 0.
bool GetTimeStampField(const uint8_t* buffer, uint32_t offset, uint16_t size, TCvdTimeStamp& value,
                       int16_t level, bool nullable);
// Byte and Boolean.
bool GetByteField(const uint8_t* buffer, uint32_t offset, uint16_t size, uint8_t& value,
                  int16_t level, bool nullable);
bool GetWideStringField(const uint8_t* buffer, uint32_t offset, uint16_t size,
                        std::u16string& value, int16_t level, bool nullable);
// No null byte is read; present is false when Nullable and the value is 0.
bool GetLinkField(const uint8_t* buffer, uint32_t offset, int32_t& value, int16_t level,
                  bool nullable);

// ---- Writers ----------------------------------------------------------------

// At most the field's capacity in characters is stored; bytes after them
// keep their contents.
void PutStringField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull,
                    std::string_view value, int16_t level, bool nullable);
void PutCharField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, char value,
                  int16_t level, bool nullable);
// True when a field of Size bytes holds a value of the column type at Level;
// types that cut their value to the field (String, WideString) and types
// without stored bytes always fit.
bool FieldHolds(uint16_t type, uint16_t size, bool nullable, int16_t level) noexcept;

// 0, or -kErrOutOfRange when Level is below 2 and the value has no 6-byte
// real form, or the field is too small; the buffer is then unchanged.
int PutFloatField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, double value,
                  int16_t level, bool nullable);
void PutGuidField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, const TGuid& value,
                  int16_t level, bool nullable);
void PutSmallIntField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, int16_t value,
                      int16_t level, bool nullable);
void PutIntegerField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, int32_t value,
                     int16_t level, bool nullable);
void PutLargeIntField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, int64_t value,
                      int16_t level, bool nullable);
// Whole minutes or whole milliseconds (truncated) for the 2- and 4-byte
// layouts; other sizes store no value.
void PutTimeField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, TCvdTicks value,
                  int16_t level, bool nullable);
void PutTimeStampField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull,
                       const TCvdTimeStamp& value, int16_t level, bool nullable);
// Byte, Boolean and Enum.
void PutByteField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, uint8_t value,
                  int16_t level, bool nullable);
void PutWideStringField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull,
                        std::u16string_view value, int16_t level, bool nullable);
// Stores 0 for IsNull.
void PutLinkField(uint8_t* buffer, uint32_t offset, bool isNull, int32_t value);

}  // namespace cvd::CvdFieldCodec
