// The memory streams: bounds checks on the reading side, little-endian
// codecs on both.
#include "app/base/stream/lmx_stream.h"

#include <bit>
#include <cstring>

namespace cvd::app {

// ----- reading --------------------------------------------------------------

void TLmxReadStream::Need(size_t count) const {
  if (count > Left())
    throw ELmxStreamError("Lesefehler: " + std::to_string(count) + " Bytes an Stelle " +
                              std::to_string(pos_) + " verlangt, " + std::to_string(Left()) +
                              " vorhanden",
                          pos_);
}

std::span<const uint8_t> TLmxReadStream::Take(size_t count) {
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
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

double TLmxReadStream::F64() {
  const auto b = Take(8);
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[static_cast<size_t>(i)];
  return std::bit_cast<double>(bits);
}

// ----- writing --------------------------------------------------------------

void TLmxWriteStream::U16(uint16_t v) {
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

}  // namespace cvd::app
