// The raw buffer codec: little-endian, unaligned typed access at offsets, the
// Real48 conversions, and malloc-style blocks.
#include "engine/foundation/base/buffer_codec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {

namespace {

// Error code for a value outside what its target can hold.

const uint8_t* At(const void* buffer, size_t offset) {
  return static_cast<const uint8_t*>(buffer) + offset;
}

uint8_t* At(void* buffer, size_t offset) { return static_cast<uint8_t*>(buffer) + offset; }

// Assembles the value byte by byte, lowest first, so neither alignment nor the host's byte order
// matters. The bytes 34 12 (hex) give 0x1234.
template <class U>
U LoadLe(const void* buffer, size_t offset) {
  const uint8_t* p = At(buffer, offset);
  U value = 0;
  for (size_t i = 0; i < sizeof(U); ++i) value |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return value;
}

template <class U>
void StoreLe(void* buffer, size_t offset, U value) {
  uint8_t* p = At(buffer, offset);
  for (size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A negative maxLen means no limit beyond the format's own. A length of 300 with a format limit of
// 255 gives 255 for maxLen -1 and 10 for maxLen 10.
size_t CutLength(size_t length, int maxLen, size_t formatMax) {
  const size_t limit = maxLen < 0 ? formatMax : std::min(static_cast<size_t>(maxLen), formatMax);
  return std::min(length, limit);
}

// The offset is in bytes, the count in 16-bit units. Surrogate pairs are copied as two units
// without being checked.
std::u16string LoadWide(const void* buffer, size_t offset, size_t count) {
  std::u16string s(count, u'\0');
  for (size_t i = 0; i < count; ++i) s[i] = LoadLe<uint16_t>(buffer, offset + 2 * i);
  return s;
}

void StoreWide(void* buffer, size_t offset, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) StoreLe<uint16_t>(buffer, offset + 2 * i, s[i]);
}

// Real48 field layout.
constexpr int kReal48Bias = 129;
// Byte 0 holds the exponent. Bytes 1 to 5 hold the fraction, lowest byte first, with the sign in
// the top bit of byte 5.
constexpr int kReal48FractionBits = 39;
constexpr uint8_t kReal48SignBit = 0x80;

[[noreturn]] void RaiseReal48OutOfRange(double value) {
  char text[32];
  // The shortest round-trip form of a double takes at most 24 characters, so 32 suffice. Infinity
  // and NaN are written as text too.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  RaiseEngineError(kErrOutOfRange, std::string_view(text, static_cast<size_t>(end - text)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Fixed-size values
// ---------------------------------------------------------------------------

TGuid ThvMemory::ReadGuid(const void* buffer, size_t offset) {
  TGuid guid;
  std::memcpy(guid.data(), At(buffer, offset), guid.size());
  return guid;
}
void ThvMemory::WriteGuid(void* buffer, size_t offset, const TGuid& value) {
  std::memcpy(At(buffer, offset), value.data(), value.size());
}

// ---------------------------------------------------------------------------
// Real48
// ---------------------------------------------------------------------------

double ThvMemory::Real48ToDouble(const TReal48& value) {
  // An exponent byte of 0 means zero, whatever the other bytes contain.
  if (value[0] == 0) return 0.0;
  uint64_t fraction = 0;
  for (int i = 1; i <= 5; ++i) fraction |= static_cast<uint64_t>(value[i]) << (8 * (i - 1));
  fraction &= (uint64_t{1} << kReal48FractionBits) - 1;
  const uint64_t mantissa = (uint64_t{1} << kReal48FractionBits) | fraction;
  // The mantissa is an integer scaled by 2^39, which the exponent has to take back. Exponent byte
  // 129 with an empty fraction gives 2^39 * 2^-39 = 1.0.
  const double magnitude =
      std::ldexp(static_cast<double>(mantissa), value[0] - kReal48Bias - kReal48FractionBits);
  return (value[5] & kReal48SignBit) ? -magnitude : magnitude;
}

TReal48 ThvMemory::DoubleToReal48(double value) {
  TReal48 result{};
  // Negative zero compares equal to 0.0 and also ends here, so its sign is not kept.
  if (value == 0.0) return result;
  if (!std::isfinite(value)) RaiseReal48OutOfRange(value);
  int exponent = 0;
  // |value| = m * 2^exponent with m in [0.5, 1); m * 2^53 is an exact integer.
  const double m = std::frexp(std::fabs(value), &exponent);
  const uint64_t mantissa53 = static_cast<uint64_t>(std::ldexp(m, 53));
  // Keep 40 bits (the implicit 1 and 39 fraction bits), round to nearest even.
  constexpr int kDropped = 53 - (kReal48FractionBits + 1);
  uint64_t mantissa40 = mantissa53 >> kDropped;
  const uint64_t rest = mantissa53 & ((uint64_t{1} << kDropped) - 1);
  constexpr uint64_t kHalf = uint64_t{1} << (kDropped - 1);
  // 13 bits are dropped, so the halfway point is 4096. An exact half rounds up only when the kept
  // mantissa is odd.
  if (rest > kHalf || (rest == kHalf && (mantissa40 & 1))) ++mantissa40;
  // frexp yields a mantissa below 1 while Real48 has one starting at 1, hence the minus 1. For 1.0
  // the exponent is 1 and the byte becomes 129.
  int biased = exponent - 1 + kReal48Bias;
  // Forty one-bits rounded up become 2^40. Halving that loses nothing, as its low bits are zero.
  // This has to come before the range checks, because it can push the exponent past 255.
  if (mantissa40 >> (kReal48FractionBits + 1)) {  // rounding carried into a new bit
    mantissa40 >>= 1;
    ++biased;
  }
  if (biased < 1) return result;  // below the smallest Real48: 0
  if (biased > 255) RaiseReal48OutOfRange(value);
  result[0] = static_cast<uint8_t>(biased);
  for (int i = 1; i <= 5; ++i) result[i] = static_cast<uint8_t>(mantissa40 >> (8 * (i - 1)));
  // The implicit 1 sits at bit 39, which lands on the top bit of byte 5, exactly where the sign
  // belongs. It must be cleared before the sign is set.
  result[5] &= static_cast<uint8_t>(~kReal48SignBit);  // drop the implicit 1
  if (value < 0) result[5] |= kReal48SignBit;
  return result;
}

double ThvMemory::ReadReal48(const void* buffer, size_t offset) {
  TReal48 bytes;
  std::memcpy(bytes.data(), At(buffer, offset), bytes.size());
  return Real48ToDouble(bytes);
}

// Takes bytes already converted, so an out-of-range value raises in DoubleToReal48 before the
// buffer is touched.
void ThvMemory::WriteReal48(void* buffer, size_t offset, const TReal48& value) {
  std::memcpy(At(buffer, offset), value.data(), value.size());
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

std::string ThvMemory::ReadShortString(const void* buffer, size_t offset) {
  const size_t length = *At(buffer, offset);
  return std::string(reinterpret_cast<const char*>(At(buffer, offset + 1)), length);
}

void ThvMemory::WriteShortString(void* buffer, size_t offset, std::string_view s, int maxLen) {
  // The length is stored in one byte, so longer texts are cut at 255.
  const size_t length = CutLength(s.size(), maxLen, 255);
  *At(buffer, offset) = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(At(buffer, offset + 1), s.data(), length);
}

std::string ThvMemory::ReadString16(const void* buffer, size_t offset) {
  const size_t length = LoadLe<uint16_t>(buffer, offset);
  return std::string(reinterpret_cast<const char*>(At(buffer, offset + 2)), length);
}

void ThvMemory::WriteString16(void* buffer, size_t offset, std::string_view s, int maxLen) {
  const size_t length = CutLength(s.size(), maxLen, 65535);
  StoreLe<uint16_t>(buffer, offset, static_cast<uint16_t>(length));
  std::memcpy(At(buffer, offset + 2), s.data(), length);
}

std::u16string ThvMemory::ReadWideString16(const void* buffer, size_t offset) {
  // The stored length counts 16-bit units, so the text occupies 2 + 2 * length bytes.
  return LoadWide(buffer, offset + 2, LoadLe<uint16_t>(buffer, offset));
}

void ThvMemory::WriteWideString16(void* buffer, size_t offset, std::u16string_view s, int maxLen) {
  const size_t count = CutLength(s.size(), maxLen, 65535);
  StoreLe<uint16_t>(buffer, offset, static_cast<uint16_t>(count));
  StoreWide(buffer, offset + 2, s.substr(0, count));
}

std::string ThvMemory::ReadPChar(const void* buffer, size_t offset) {
  // Reads up to the first zero byte with no bound, so the caller must know that one is there.
  return std::string(reinterpret_cast<const char*>(At(buffer, offset)));
}

void ThvMemory::WritePChar(void* buffer, size_t offset, std::string_view s, int maxLen) {
  // The format has no limit of its own, so a negative maxLen writes the whole text. The buffer
  // needs one byte more than the text for the closing zero.
  const size_t length = CutLength(s.size(), maxLen, s.size());
  std::memcpy(At(buffer, offset), s.data(), length);
  *At(buffer, offset + length) = 0;
}

std::u16string ThvMemory::ReadPWideChar(const void* buffer, size_t offset) {
  // The offset counts 16-bit units here, unlike the byte offsets of the other wide readers: offset
  // 3 starts at byte 6.
  const size_t start = 2 * offset;
  size_t count = 0;
  while (LoadLe<uint16_t>(buffer, start + 2 * count) != 0) ++count;
  return LoadWide(buffer, start, count);
}

// A field of N holds N - 1 characters: the last place is its zero.
std::string ThvMemory::ReadFixedText(const void* buffer, size_t offset, size_t fieldBytes) {
  const auto* begin = reinterpret_cast<const char*>(At(buffer, offset));
  const char* end = begin + (fieldBytes > 0 ? fieldBytes - 1 : 0);
  return std::string(begin, std::find(begin, end, '\0'));
}

void ThvMemory::WriteFixedText(void* buffer, size_t offset, size_t fieldBytes,
                               std::string_view s) {
  // Without this return, fieldBytes - 1 would wrap around to the largest size_t.
  if (fieldBytes == 0) return;
  const size_t n = std::min(s.size(), fieldBytes - 1);
  std::memcpy(At(buffer, offset), s.data(), n);
  // Clears the rest of the field, which both ends the text and removes what an earlier, longer
  // text left there. "ab" in a field of 5 is followed by three zeros.
  std::memset(At(buffer, offset + n), 0, fieldBytes - n);
}

std::u16string ThvMemory::ReadFixedWideText(const void* buffer, size_t offset,
                                            size_t fieldUnits) {
  size_t count = 0;
  while (count + 1 < fieldUnits && LoadLe<uint16_t>(buffer, offset + 2 * count) != 0) ++count;
  return LoadWide(buffer, offset, count);
}

void ThvMemory::WriteFixedWideText(void* buffer, size_t offset, size_t fieldUnits,
                                   std::u16string_view s) {
  if (fieldUnits == 0) return;
  const size_t n = std::min(s.size(), fieldUnits - 1);
  StoreWide(buffer, offset, s.substr(0, n));
  std::memset(At(buffer, offset + 2 * n), 0, 2 * (fieldUnits - n));
}

// ---------------------------------------------------------------------------
// Bytes and blocks
// ---------------------------------------------------------------------------

void ThvMemory::ReadBytes(const void* buffer, size_t offset, void* dest, size_t destOffset,
                          size_t count) {
  // memmove allows source and destination to overlap, as when bytes shift within one buffer.
  if (count > 0) std::memmove(At(dest, destOffset), At(buffer, offset), count);
}

void ThvMemory::ReadBytesFromString(std::string_view s, size_t offset, void* dest,
                                    size_t destOffset, size_t count) {
  // Tests the offset first and then subtracts, because offset + count could overflow and pass a
  // simple comparison.
  Precondition(offset <= s.size() && count <= s.size() - offset,
               "ReadBytesFromString beyond the end of the string");
  if (count > 0) std::memcpy(At(dest, destOffset), s.data() + offset, count);
}

ThvMemBlock ThvMemory::GetMem(size_t size, bool zeroed) {
  // An empty block is a null pointer, so a null result means size 0; running out of memory throws
  // instead.
  if (size == 0) return nullptr;
  void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return ThvMemBlock(static_cast<uint8_t*>(p));
}

void ThvMemory::ReallocMem(ThvMemBlock& block, size_t size) {
  if (size == 0) {
    block.reset();
    return;
  }
  // A null block is fine, since realloc then allocates anew. If it fails, the old memory stays
  // valid and is still owned by block. Bytes gained by growing are not initialised.
  void* p = std::realloc(block.get(), size);
  if (p == nullptr) throw std::bad_alloc();
  (void)block.release();
  // The old pointer had to be released first: realloc has already disposed of it, and reset would
  // otherwise free it a second time.
  block.reset(static_cast<uint8_t*>(p));
}

}  // namespace cvd
