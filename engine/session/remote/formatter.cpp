// The message fields: little-endian integers, counted texts and blocks.
#include "engine/session/remote/formatter.h"

#include <algorithm>

namespace cvd {

// Builds messages in out_ and parses received ones from in_, two sides that share no state, so one
// object can write a request and then read its reply. Fixed and counted fields are taken through
// Need, which checks the size and moves pos_; ReadZString finds its own end. in_ is only a view,
// so the received bytes must outlive the reading.
ECvdPipeMessage::ECvdPipeMessage() : ECvdEngineText(kErrReadFailed, kPipeMessageShort) {}

void TCvdFormatter::WriteWord(uint16_t value) {
  out_.push_back(static_cast<uint8_t>(value));
  out_.push_back(static_cast<uint8_t>(value >> 8));
}

void TCvdFormatter::WriteCardinal(uint32_t value) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void TCvdFormatter::WriteString(std::string_view text) {
  WriteCardinal(static_cast<uint32_t>(text.size()));
  out_.insert(out_.end(), text.begin(), text.end());
}

// The count is in 16-bit units, not bytes: a text of 3 units writes the count 3 and then 6 bytes.
void TCvdFormatter::WriteWideString(std::u16string_view text) {
  WriteCardinal(static_cast<uint32_t>(text.size()));
  for (const char16_t c : text) WriteWord(static_cast<uint16_t>(c));
}

void TCvdFormatter::WriteBlock(std::span<const uint8_t> bytes) {
  WriteCardinal(static_cast<uint32_t>(bytes.size()));
  WriteRaw(bytes);
}

void TCvdFormatter::WriteZString(std::string_view text) {
  out_.insert(out_.end(), text.begin(), text.end());
  out_.push_back(0);
}

void TCvdFormatter::WriteRaw(std::span<const uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

std::span<const uint8_t> TCvdFormatter::Need(size_t n) {
  // Comparing with what remains, not adding n to pos_, keeps a huge count from wrapping round;
  // pos_ stays put on a throw.
  if (n > Remaining()) throw ECvdPipeMessage();
  const auto field = in_.subspan(pos_, n);
  pos_ += n;
  return field;
}

uint16_t TCvdFormatter::ReadWord() {
  const auto b = Need(2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TCvdFormatter::ReadCardinal() {
  const auto b = Need(4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::string TCvdFormatter::ReadString(size_t max) {
  // Need takes the whole field before the cut: with a count of 10 and a max of 4, four characters
  // return but pos_ moves 14 bytes, count included.
  const auto field = Need(ReadCardinal());
  const size_t n = std::min(field.size(), max);
  return std::string(field.begin(), field.begin() + static_cast<ptrdiff_t>(n));
}

std::u16string TCvdFormatter::ReadWideString(size_t max) {
  const uint32_t count = ReadCardinal();
  // Halving the remainder avoids doubling an unchecked count; with 7 bytes left, a count of 3
  // passes and 4 throws.
  if (count > Remaining() / 2) throw ECvdPipeMessage();
  const auto field = Need(size_t{count} * 2);
  const size_t n = std::min<size_t>(count, max);
  std::u16string text(n, u'\0');
  for (size_t i = 0; i < n; ++i)
    text[i] = static_cast<char16_t>(field[2 * i] | (field[2 * i + 1] << 8));
  return text;
}

size_t TCvdFormatter::ReadBlock(std::span<uint8_t> into) {
  const auto field = Need(ReadCardinal());
  const size_t n = std::min(field.size(), into.size());
  std::copy_n(field.begin(), n, into.begin());
  return n;
}

std::vector<uint8_t> TCvdFormatter::ReadBlock(size_t max) {
  const auto field = Need(ReadCardinal());
  const size_t n = std::min(field.size(), max);
  return std::vector<uint8_t>(field.begin(), field.begin() + static_cast<ptrdiff_t>(n));
}

std::string TCvdFormatter::ReadZString() {
  const auto rest = in_.subspan(pos_);
  const auto end = std::find(rest.begin(), rest.end(), uint8_t{0});
  if (end == rest.end()) throw ECvdPipeMessage();
  std::string text(rest.begin(), end);
  // The extra one steps over the zero byte.
  pos_ += text.size() + 1;
  return text;
}

void TCvdFormatter::ReadRaw(std::span<uint8_t> into) {
  const auto field = Need(into.size());
  std::copy(field.begin(), field.end(), into.begin());
}

}  // namespace cvd
