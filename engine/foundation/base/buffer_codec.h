// The raw buffer codec: typed values read and written at byte offsets inside
// record, page and header buffers, plus the malloc-style blocks that growable
// buffers (ThvMemoryStream) live in.
//
// Byte order is little-endian for every multi-byte value; offsets need no
// alignment. The codec does no bounds checking: the caller guarantees that
// Buffer + Offset and the value's bytes lie inside its buffer (the layouts
// that call it fix their offsets and check stored lengths themselves).
//
//   kind          bytes at Buffer + Offset
//   byte          1, unsigned
//   Boolean       1; read: non-zero is true; write: 1 or 0
//   SmallInt      2, the raw 16 bits (callers sign-extend when they need to)
//   Integer       4, signed
//   Int64         8, signed
//   Double        8, IEEE 754 binary64
//   Real48        6, see below
//   GUID          16, copied as they are
//   ShortString   1-byte length L, then L bytes
//   String16      2-byte length L (0..65535), then L bytes
//   WideString16  2-byte count N (0..65535), then N UTF-16 units
//   PChar         bytes up to and including a zero byte
//   PWideChar     UTF-16 units up to a zero unit (offset counts units)
//   FixedText     a field of N bytes: up to N - 1 bytes, then zeros
//   FixedWideText a field of N UTF-16 units: up to N - 1 units, then zeros
//
// Real48, the 6-byte real of old tables:
//   OFFSET SIZE DESCRIPTION
//   0      1    exponent + 129; 0 means the value 0
//   1      5    39-bit fraction, least significant byte first, implicit
//               leading 1; bit 7 of byte 5 is the sign
//   value = (-1)^sign * (1 + fraction / 2^39) * 2^(exponent - 129)
//   Examples: 1.0 = 81 00 00 00 00 00, -1.0 = 81 00 00 00 00 80,
//             0.5 = 80 00 00 00 00 00.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace cvd {

using TReal48 = std::array<uint8_t, 6>;
using TGuid = std::array<uint8_t, 16>;

struct TMemFree {
  void operator()(void* p) const noexcept { std::free(p); }
};
// A heap block from ThvMemory::GetMem; freed by its owner's destruction.
using ThvMemBlock = std::unique_ptr<uint8_t[], TMemFree>;

class ThvMemory {
 public:
  ThvMemory() = delete;

  // The fixed-size values are defined below the class: every record and
  // page read passes them, so they compile into the caller's loads.
  static uint8_t ReadByte(const void* buffer, size_t offset);
  static void WriteByte(void* buffer, size_t offset, uint8_t value);

  static bool ReadBoolean(const void* buffer, size_t offset);
  static void WriteBoolean(void* buffer, size_t offset, bool value);

  static uint16_t ReadSmallInt(const void* buffer, size_t offset);
  static void WriteSmallInt(void* buffer, size_t offset, uint16_t value);

  static int32_t ReadInteger(const void* buffer, size_t offset);
  static void WriteInteger(void* buffer, size_t offset, int32_t value);

  static int64_t ReadInt64(const void* buffer, size_t offset);
  static void WriteInt64(void* buffer, size_t offset, int64_t value);

  static double ReadDouble(const void* buffer, size_t offset);
  static void WriteDouble(void* buffer, size_t offset, double value);

  // The stored real as a double (exact: every Real48 is a double).
  static double ReadReal48(const void* buffer, size_t offset);
  // Stores six bytes already in the Real48 format (see DoubleToReal48).
  static void WriteReal48(void* buffer, size_t offset, const TReal48& value);
  static double Real48ToDouble(const TReal48& value);
  // Rounds the mantissa to 39 bits (to nearest, ties to even); magnitudes
  // below 2^-128 become 0. Raises ECvdEngine (43, value out of range) for
  // magnitudes that do not fit (about 1.7e38 and up), infinities and NaN.
  static TReal48 DoubleToReal48(double value);

  static TGuid ReadGuid(const void* buffer, size_t offset);
  static void WriteGuid(void* buffer, size_t offset, const TGuid& value);

  // The text writers cut S to MaxLen characters (a negative MaxLen means the
  // format's maximum) and never reject a long text. The readers read exactly
  // the stored length, whatever follows it.
  static std::string ReadShortString(const void* buffer, size_t offset);
  static void WriteShortString(void* buffer, size_t offset, std::string_view s, int maxLen = -1);

  static std::string ReadString16(const void* buffer, size_t offset);
  static void WriteString16(void* buffer, size_t offset, std::string_view s, int maxLen = -1);

  static std::u16string ReadWideString16(const void* buffer, size_t offset);
  static void WriteWideString16(void* buffer, size_t offset, std::u16string_view s,
                                int maxLen = -1);

  static std::string ReadPChar(const void* buffer, size_t offset);
  // Copies min(Length(S), MaxLen) bytes (all of S for a negative MaxLen) and
  // a terminating zero byte.
  static void WritePChar(void* buffer, size_t offset, std::string_view s, int maxLen = -1);

  // Offset counts UTF-16 units: the text starts at byte 2 * Offset.
  static std::u16string ReadPWideChar(const void* buffer, size_t offset);

  // A zero-terminated text in a fixed field of FieldBytes bytes (8-bit) or
  // FieldUnits UTF-16 units, as the API's records keep them: a field of N
  // holds at most N - 1 characters. The writers cut S there and zero the
  // rest of the field; the readers stop at the first zero or after N - 1
  // characters, so a field without its zero never reads past it.
  static std::string ReadFixedText(const void* buffer, size_t offset, size_t fieldBytes);
  static void WriteFixedText(void* buffer, size_t offset, size_t fieldBytes, std::string_view s);
  static std::u16string ReadFixedWideText(const void* buffer, size_t offset, size_t fieldUnits);
  static void WriteFixedWideText(void* buffer, size_t offset, size_t fieldUnits,
                                 std::u16string_view s);

  // Copies Count bytes from Buffer + Offset to Dest + DestOffset.
  static void ReadBytes(const void* buffer, size_t offset, void* dest, size_t destOffset,
                        size_t count);
  // The same from the bytes of S. REQUIRES: Offset + Count <= S.size()
  // (raises EhvPreconditionFailed otherwise).
  static void ReadBytesFromString(std::string_view s, size_t offset, void* dest, size_t destOffset,
                                  size_t count);

  // A block of Size bytes (none for Size 0), zero-filled when Zeroed. Raises
  // std::bad_alloc when the memory is not there.
  static ThvMemBlock GetMem(size_t size, bool zeroed);
  // Resizes Block to Size bytes, keeping its leading bytes; Size 0 frees it.
  // On failure raises std::bad_alloc and leaves Block as it was.
  static void ReallocMem(ThvMemBlock& block, size_t size);
};

// ---- fixed-size values ----------------------------------------------------

namespace buffer_codec_detail {

template <class U>
inline U LoadLe(const void* buffer, size_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer) + offset;
  U value = 0;
  for (size_t i = 0; i < sizeof(U); ++i) value |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return value;
}

template <class U>
inline void StoreLe(void* buffer, size_t offset, U value) {
  uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
  for (size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace buffer_codec_detail

inline uint8_t ThvMemory::ReadByte(const void* buffer, size_t offset) {
  return static_cast<const uint8_t*>(buffer)[offset];
}
inline void ThvMemory::WriteByte(void* buffer, size_t offset, uint8_t value) {
  static_cast<uint8_t*>(buffer)[offset] = value;
}

inline bool ThvMemory::ReadBoolean(const void* buffer, size_t offset) {
  return static_cast<const uint8_t*>(buffer)[offset] != 0;
}
inline void ThvMemory::WriteBoolean(void* buffer, size_t offset, bool value) {
  static_cast<uint8_t*>(buffer)[offset] = value ? 1 : 0;
}

inline uint16_t ThvMemory::ReadSmallInt(const void* buffer, size_t offset) {
  return buffer_codec_detail::LoadLe<uint16_t>(buffer, offset);
}
inline void ThvMemory::WriteSmallInt(void* buffer, size_t offset, uint16_t value) {
  buffer_codec_detail::StoreLe<uint16_t>(buffer, offset, value);
}

inline int32_t ThvMemory::ReadInteger(const void* buffer, size_t offset) {
  return static_cast<int32_t>(buffer_codec_detail::LoadLe<uint32_t>(buffer, offset));
}
inline void ThvMemory::WriteInteger(void* buffer, size_t offset, int32_t value) {
  buffer_codec_detail::StoreLe<uint32_t>(buffer, offset, static_cast<uint32_t>(value));
}

inline int64_t ThvMemory::ReadInt64(const void* buffer, size_t offset) {
  return static_cast<int64_t>(buffer_codec_detail::LoadLe<uint64_t>(buffer, offset));
}
inline void ThvMemory::WriteInt64(void* buffer, size_t offset, int64_t value) {
  buffer_codec_detail::StoreLe<uint64_t>(buffer, offset, static_cast<uint64_t>(value));
}

inline double ThvMemory::ReadDouble(const void* buffer, size_t offset) {
  return std::bit_cast<double>(buffer_codec_detail::LoadLe<uint64_t>(buffer, offset));
}
inline void ThvMemory::WriteDouble(void* buffer, size_t offset, double value) {
  buffer_codec_detail::StoreLe<uint64_t>(buffer, offset, std::bit_cast<uint64_t>(value));
}

}  // namespace cvd
