// Base64 codec of the cipher string operations.
#include "engine/foundation/crypto/dcp_base64.h"

#include <array>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr int8_t kNotInAlphabet = -1;

// Inverts the alphabet at compile time. The loop stops at 64 so that the terminating null of the
// literal is not entered, and "=" keeps the marker, so a misplaced one is refused like any foreign
// character.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kNotInAlphabet;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

[[noreturn]] void RaiseBadBase64() { throw ECvdEngineText(kErrBadParameter, "Invalid Base64 text"); }

// The unsigned parameter keeps the index within 0 to 255, which the table covers completely.
uint32_t SextetOf(unsigned char c) {
  const int8_t v = kDecodeTable[c];
  if (v == kNotInAlphabet) RaiseBadBase64();
  return static_cast<uint32_t>(v);
}

}  // namespace

uint32_t Base64EncodeBuffer(const void* input, void* output, uint32_t size) {
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<char*>(output);
  uint32_t o = 0;
  uint32_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  const uint32_t rest = size - i;
  if (rest > 0) {
    // Missing bytes count as zero bits, and the second byte is read only if it exists. A lone "M"
    // (0x4D) gives 0x4D0000, whose first two sextets are 19 and 16, hence "TQ==".
    const uint32_t v = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : kPad;
    out[o++] = kPad;
  }
  return o;
}

std::string Base64EncodeStr(std::string_view s) {
  // The length is exact, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string result((s.size() + 2) / 3 * 4, '\0');
  Base64EncodeBuffer(s.data(), result.data(), static_cast<uint32_t>(s.size()));
  return result;
}

uint32_t Base64DecodeBuffer(const void* input, void* output, uint32_t size) {
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  uint32_t o = 0;
  // Strict: whole groups only, so that no text decodes to bytes it does not
  // spell out exactly.
  if (size % 4 != 0) RaiseBadBase64();
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    const unsigned char* g = in + i;
    // "=" may stand only in the last one or two places of the last group.
    const int padCount = g[3] != kPad ? 0 : (g[2] == kPad ? 2 : 1);
    if (padCount > 0 && i + 4 != size) RaiseBadBase64();
    // The first two places must always be alphabet characters, so "T=Q=" fails here on its second
    // place.
    uint32_t v = (SextetOf(g[0]) << 18) | (SextetOf(g[1]) << 12);
    if (padCount < 2) v |= SextetOf(g[2]) << 6;
    if (padCount < 1) v |= SextetOf(g[3]);
    // The bits that no byte takes must be zero, or two texts would decode alike.
    if ((padCount == 2 && (v & 0xFFFF) != 0) || (padCount == 1 && (v & 0xFF) != 0)) {
      // "TR==" gives 0x4D1000, whose low 16 bits are not zero, so it is refused, while "TQ=="
      // gives 0x4D0000 and decodes to "M".
      RaiseBadBase64();
    }
    out[o++] = static_cast<unsigned char>(v >> 16);
    if (padCount < 2) out[o++] = static_cast<unsigned char>(v >> 8);
    if (padCount < 1) out[o++] = static_cast<unsigned char>(v);
  }
  return o;
}

std::string Base64DecodeStr(std::string_view s) {
  std::string result(s.size() / 4 * 3, '\0');
  // The string starts at the largest possible length and is cut to the bytes written: "TQ=="
  // reserves 3 and keeps 1. A length that is not a multiple of 4 raises before anything is
  // written.
  result.resize(Base64DecodeBuffer(s.data(), result.data(), static_cast<uint32_t>(s.size())));
  return result;
}

}  // namespace cvd
