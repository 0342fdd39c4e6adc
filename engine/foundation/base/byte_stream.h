// The engine's abstract byte stream and the length-prefixed strings that
// application files store in streams.
//
// Stream strings (all counts little-endian):
//   AnsiString16       2-byte length L, then L bytes
//   AnsiString32       4-byte length L, then L bytes
//   WideString16       2-byte count N, then N UTF-16 units
//   WideString32       4-byte count N, then N UTF-16 units (N <= 0: empty)
//   FixedWideString16  2 + 2 * Width bytes: 2-byte count N, N units, then
//                      Width - N zero units
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

class EhvStreamError : public ECvdFileFailure {
 public:
  using ECvdFileFailure::ECvdFileFailure;
};

// The stream ended before the bytes asked for.
class EhvStreamReadError : public EhvStreamError {
 public:
  EhvStreamReadError() : EhvStreamError("Stream read error", kErrReadFailed) {}
};

class EhvStreamWriteError : public EhvStreamError {
 public:
  EhvStreamWriteError() : EhvStreamError("Stream write error", kErrWriteFailed) {}
};

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class ThvStream {
 public:
  virtual ~ThvStream() = default;

  // Reads up to Count bytes at the position and advances it; answers the
  // number read (0 at the end or for Count <= 0).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes Count bytes at the position and advances it; answers the number
  // written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Answers the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Exactly Count bytes or EhvStreamReadError (the bytes read so far are in
  // Buffer and the position is past them).
  void ReadBuffer(void* buffer, int32_t count);
  // Exactly Count bytes or EhvStreamWriteError.
  void WriteBuffer(const void* buffer, int32_t count);
};

// The writers with a 16-bit prefix and the fixed-width writer raise
// EhvPreconditionFailed for a text that does not fit its prefix or width,
// rather than store a count that disagrees with the bytes behind it.
// The readers raise EhvStreamReadError when the stream ends early.
void WriteAnsiString16(ThvStream& stream, std::string_view s);
std::string ReadAnsiString16(ThvStream& stream);
void WriteAnsiString32(ThvStream& stream, std::string_view s);
void WriteWideString16(ThvStream& stream, std::u16string_view s);
std::u16string ReadWideString16(ThvStream& stream);
void WriteWideString32(ThvStream& stream, std::u16string_view s);
std::u16string ReadWideString32(ThvStream& stream);
// REQUIRES: s.size() <= Width <= 65535.
void WriteFixedWideString16(ThvStream& stream, std::u16string_view s, int width);
std::u16string ReadFixedWideString16(ThvStream& stream, int width);

}  // namespace cvd
