// The abstract stream's exact reads and writes, and the length-prefixed
// stream strings.
#include "engine/foundation/base/byte_stream.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {

// Adds all-or-nothing transfers on top of the stream's virtual Read and Write, and builds the
// length-prefixed strings from them. A string writer checks and stores its count before the text,
// and a reader takes the count and then exactly that much text. ThvMemory fixes the byte order in
// both directions, and text bytes pass through WriteBytes and ReadBytes in slices. Nothing is
// rolled back when a call throws midway, so the stream keeps whatever position the last transfer
// left.
void ThvStream::ReadBuffer(void* buffer, int32_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EhvStreamReadError();
}

// A short write is not continued: 3 bytes written out of 10 raise at once. A count of zero or less
// returns without calling Write.
void ThvStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EhvStreamWriteError();
}

namespace {

void WriteCount16(ThvStream& stream, size_t count) {
  // The check has to come before the cast, which would turn 65536 into 0 and store an empty text
  // with stray bytes behind it.
  Precondition(count <= 0xFFFF, "Text too long for a 16-bit length");
  uint8_t bytes[2];
  ThvMemory::WriteSmallInt(bytes, 0, static_cast<uint16_t>(count));
  stream.WriteBuffer(bytes, 2);
}

void WriteCount32(ThvStream& stream, size_t count) {
  // The limit is the signed maximum because ReadCount32 gives the count back as a signed number.
  Precondition(count <= static_cast<size_t>(std::numeric_limits<int32_t>::max()),
               "Text too long for a 32-bit length");
  uint8_t bytes[4];
  ThvMemory::WriteInteger(bytes, 0, static_cast<int32_t>(count));
  stream.WriteBuffer(bytes, 4);
}

uint16_t ReadCount16(ThvStream& stream) {
  uint8_t bytes[2];
  stream.ReadBuffer(bytes, 2);
  return ThvMemory::ReadSmallInt(bytes, 0);
}

int32_t ReadCount32(ThvStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  return ThvMemory::ReadInteger(bytes, 0);
}

// Large texts go in slices, so an outsized byte count costs no more than
// the stream can deliver.
constexpr size_t kSlice = 1 << 16;

void WriteBytes(ThvStream& stream, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(kSlice, size - done);
    stream.WriteBuffer(p + done, static_cast<int32_t>(n));
    done += n;
  }
}

std::string ReadBytes(ThvStream& stream, size_t size) {
  std::string result;
  while (result.size() < size) {
    // For example, 200000 bytes arrive as three reads of 65536 and one of 3392. The string grows
    // by one slice at a time, so a false count fails at the first short read instead of allocating
    // everything up front.
    const size_t n = std::min(kSlice, size - result.size());
    const size_t at = result.size();
    result.resize(at + n);
    stream.ReadBuffer(result.data() + at, static_cast<int32_t>(n));
  }
  return result;
}

void WriteUnits(ThvStream& stream, std::u16string_view s) {
  std::string bytes(2 * s.size(), '\0');
  // WriteSmallInt takes byte offsets, so unit i lies at 2 * i.
  for (size_t i = 0; i < s.size(); ++i) ThvMemory::WriteSmallInt(bytes.data(), 2 * i, s[i]);
  WriteBytes(stream, bytes.data(), bytes.size());
}

std::u16string ReadUnits(ThvStream& stream, size_t count) {
  const std::string bytes = ReadBytes(stream, 2 * count);
  std::u16string s(count, u'\0');
  for (size_t i = 0; i < count; ++i) s[i] = ThvMemory::ReadSmallInt(bytes.data(), 2 * i);
  return s;
}

}  // namespace

void WriteAnsiString16(ThvStream& stream, std::string_view s) {
  WriteCount16(stream, s.size());
  WriteBytes(stream, s.data(), s.size());
}

std::string ReadAnsiString16(ThvStream& stream) { return ReadBytes(stream, ReadCount16(stream)); }

void WriteAnsiString32(ThvStream& stream, std::string_view s) {
  WriteCount32(stream, s.size());
  WriteBytes(stream, s.data(), s.size());
}

void WriteWideString16(ThvStream& stream, std::u16string_view s) {
  WriteCount16(stream, s.size());
  WriteUnits(stream, s);
}

std::u16string ReadWideString16(ThvStream& stream) {
  return ReadUnits(stream, ReadCount16(stream));
}

void WriteWideString32(ThvStream& stream, std::u16string_view s) {
  WriteCount32(stream, s.size());
  WriteUnits(stream, s);
}

std::u16string ReadWideString32(ThvStream& stream) {
  const int32_t count = ReadCount32(stream);
  // A negative count must leave here, since the cast to size_t below would turn -1 into the
  // largest possible size.
  if (count <= 0) return {};
  return ReadUnits(stream, static_cast<size_t>(count));
}

void WriteFixedWideString16(ThvStream& stream, std::u16string_view s, int width) {
  Precondition(width >= 0 && width <= 0xFFFF && s.size() <= static_cast<size_t>(width),
               "Text wider than its fixed field");
  WriteCount16(stream, s.size());
  WriteUnits(stream, s);
  // Keeps the field's size constant: 3 units in a width of 10 take 2 + 6 bytes and 14 of padding,
  // which is 2 + 2 * 10.
  const std::string padding(2 * (static_cast<size_t>(width) - s.size()), '\0');
  WriteBytes(stream, padding.data(), padding.size());
}

std::u16string ReadFixedWideString16(ThvStream& stream, int width) {
  const uint16_t count = ReadCount16(stream);
  // Checked before any unit is read; otherwise width - count below could go negative and become a
  // huge size.
  if (width < 0 || count > width) throw EhvStreamReadError();
  std::u16string s = ReadUnits(stream, count);
  (void)ReadBytes(stream, 2 * static_cast<size_t>(width - count));  // the padding
  // The padding has been consumed by now, so the stream stands at whatever follows the field.
  return s;
}

}  // namespace cvd
