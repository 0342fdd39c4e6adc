// The memory streams: bounds checks on the reading side, little-endian
// codecs on both.
#include "app/base/stream/lmx_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace cvd::app {

// ----- reading --------------------------------------------------------------

void TLmxReadStream::Need(size_t count) const {
  // Comparing with Left() instead of adding to pos_ means a huge count cannot wrap around. With 10
  // bytes and position 8, a request for 4 finds 2 left and raises with offset 8.
  if (count > Left())
    throw ELmxStreamError("Lesefehler: " + std::to_string(count) + " Bytes an Stelle " +
                              std::to_string(pos_) + " verlangt, " + std::to_string(Left()) +
                              " vorhanden",
                          pos_);
}

std::span<const uint8_t> TLmxReadStream::Take(size_t count) {
  // Must come before subspan, which is undefined past the end; when it raises, the position has
  // not moved.
  Need(count);
  const auto part = bytes_.subspan(pos_, count);
  pos_ += count;
  return part;
}

uint16_t TLmxReadStream::U16() {
  const auto b = Take(2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TLmxReadStream::U32() {
  const auto b = Take(4);
  // Each byte is widened before shifting, because a top byte of 0x80 or more shifted by 24 as an
  // int would run into the sign bit.
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

double TLmxReadStream::F64() {
  const auto b = Take(8);
  uint64_t bits = 0;
  // Starts at the last byte so that b[7] ends up in the top eight bits.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[static_cast<size_t>(i)];
  return std::bit_cast<double>(bits);
}

// ----- writing --------------------------------------------------------------

void TLmxWriteStream::U16(uint16_t v) {
  // The cast keeps the low eight bits, so 0x1234 is stored as 0x34, 0x12.
  bytes_.push_back(static_cast<uint8_t>(v));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void TLmxWriteStream::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void TLmxWriteStream::F64(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

TWholeFile ReadWholeFile(const std::string& fileName) {
  TWholeFile file;
  const os::THandle h = os::FileOpen(fileName, os::kAccessRead, os::kDenyWrite);
  if (h == os::kInvalidHandle) {
    file.OpenError = os::GetLastError();
    return file;
  }
  file.Opened = true;
  const int64_t size = os::FileSize(h);
  // An empty file passes: the loop does not run and Read becomes true with no bytes.
  bool ok = size >= 0 && size <= (int64_t{1} << 30);
  if (ok) {
    file.Bytes.resize(static_cast<size_t>(size));
    for (int64_t at = 0; ok && at < size;) {
      const auto chunk = static_cast<int32_t>(std::min<int64_t>(size - at, 1 << 20));
      // A piece shorter than asked for is a failure and is not retried. A file of 2.5 MiB takes
      // three reads, the last of 0.5 MiB.
      ok = os::FileRead(h, file.Bytes.data() + at, at, chunk) == chunk;
      at += chunk;
    }
  }
  os::FileClose(h);
  file.Read = ok;
  // No partial content reaches the caller; Opened stays true, which tells this case from a failed
  // open.
  if (!ok) file.Bytes.clear();
  return file;
}

}  // namespace cvd::app
