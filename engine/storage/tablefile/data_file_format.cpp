// Header cursors of the table data file (contracts in data_file_format.h).
#include "engine/storage/tablefile/data_file_format.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/code_page.h"

namespace cvd {

namespace {}  // namespace

// The text comes in by value, so the conversion in place never touches the caller's copy; from
// level 2 on it goes back unchanged.
std::string ToFile(std::string s, int16_t level) {
  if (level < 2) AnsiToOemStr(s);
  return s;
}

std::string FromFile(std::string s, int16_t level) {
  if (level < 2) OemToAnsiStr(s);
  return s;
}

THeaderReader::THeaderReader(TFetch fetch, uint64_t limit, std::u16string fileName)
    : fetch_(std::move(fetch)), limit_(limit), fileName_(std::move(fileName)) {}

THeaderReader::THeaderReader(const std::vector<uint8_t>& bytes, std::u16string fileName)
    : limit_(bytes.size()), fileName_(std::move(fileName)) {
  // The reader keeps only a pointer to the vector, so the vector must outlive it and must not be
  // resized meanwhile. The copy has no bounds test of its own; Bytes makes that test before each
  // fetch.
  const std::vector<uint8_t>* source = &bytes;
  fetch_ = [source](uint64_t position, uint8_t* dest, uint32_t count) {
    std::memcpy(dest, source->data() + position, count);
    return true;
  };
}

void THeaderReader::Damaged() const { RaiseEngineError(kErrDamaged, fileName_); }

void THeaderReader::Skip(uint64_t count) {
  if (count > Remaining()) Damaged();
  position_ += count;
}

void THeaderReader::Bytes(void* dest, uint32_t count) {
  // The limit is tested before the fetch, and position_ moves only after a fetch that succeeded. A
  // Seek is not checked itself: past the limit Remaining gives 0, so the next read of one byte or
  // more raises here.
  if (count > Remaining()) Damaged();
  if (count == 0) return;
  if (!fetch_(position_, static_cast<uint8_t*>(dest), count)) {
    RaiseEngineError(kErrReadFailed, fileName_);
  }
  position_ += count;
}

uint8_t THeaderReader::U8() {
  uint8_t b;
  Bytes(&b, 1);
  return b;
}

uint16_t THeaderReader::U16() {
  uint8_t b[2];
  Bytes(b, 2);
  return ThvMemory::ReadSmallInt(b, 0);
}

uint32_t THeaderReader::U32() {
  uint8_t b[4];
  Bytes(b, 4);
  return static_cast<uint32_t>(ThvMemory::ReadInteger(b, 0));
}

double THeaderReader::Double() {
  uint8_t b[8];
  Bytes(b, 8);
  return ThvMemory::ReadDouble(b, 0);
}

double THeaderReader::Real48() {
  uint8_t b[6];
  Bytes(b, 6);
  return ThvMemory::ReadReal48(b, 0);
}

// Consumes the whole field whatever the length byte says. With width 3 it takes 4 bytes; a length
// of 2 returns two characters, a length of 4 raises.
std::string THeaderReader::ShortString(int width) {
  std::string field(static_cast<size_t>(width) + 1, '\0');
  Bytes(field.data(), static_cast<uint32_t>(width) + 1);
  const auto length = static_cast<uint8_t>(field[0]);
  if (length > width) Damaged();
  return field.substr(1, length);
}

std::string THeaderReader::AnsiString16() {
  const uint16_t count = U16();
  std::string s(count, '\0');
  Bytes(s.data(), count);
  return s;
}

std::u16string THeaderReader::WideString16() {
  const uint16_t count = U16();
  // Tested before the buffer is sized, in 64 bits because the count is in units: 65535 units need
  // 131070 bytes.
  if (static_cast<uint64_t>(count) * 2 > Remaining()) Damaged();
  std::vector<uint8_t> raw(static_cast<size_t>(count) * 2);
  Bytes(raw.data(), static_cast<uint32_t>(raw.size()));
  std::u16string s(count, u'\0');
  for (size_t i = 0; i < count; ++i)
    s[i] = static_cast<char16_t>(ThvMemory::ReadSmallInt(raw.data(), 2 * i));
  return s;
}

// Checks the count against the width, then rewinds so that WideString16 reads the count again with
// its text. With width 44 and count 5 it takes 2 + 10 bytes and skips 78, so the field spans 90
// bytes.
std::u16string THeaderReader::FixedWideString16(int width) {
  const uint64_t start = position_;
  const uint16_t count = U16();
  if (count > width) Damaged();
  position_ = start;
  std::u16string s = WideString16();
  Skip(static_cast<uint64_t>(width - count) * 2);
  return s;
}

// ---------------------------------------------------------------------------

void THeaderWriter::Bytes(const void* source, size_t count) {
  const auto* p = static_cast<const uint8_t*>(source);
  data_.insert(data_.end(), p, p + count);
}

void THeaderWriter::U8(uint8_t v) { data_.push_back(v); }

void THeaderWriter::U16(uint16_t v) {
  // The buffer grows first and the value goes into its last bytes. Growing may move the buffer, so
  // a pointer from At holds only until the next append.
  Reserve(2);
  ThvMemory::WriteSmallInt(data_.data(), data_.size() - 2, v);
}

void THeaderWriter::U32(uint32_t v) {
  Reserve(4);
  ThvMemory::WriteInteger(data_.data(), data_.size() - 4, static_cast<int32_t>(v));
}

void THeaderWriter::Double(double v) {
  Reserve(8);
  ThvMemory::WriteDouble(data_.data(), data_.size() - 8, v);
}

void THeaderWriter::Real48(double v) {
  const TReal48 r = ThvMemory::DoubleToReal48(v);
  Bytes(r.data(), r.size());
}

void THeaderWriter::ShortString(std::string_view s, int width) {
  const size_t start = data_.size();
  Reserve(static_cast<size_t>(width) + 1);
  ThvMemory::WriteShortString(data_.data(), start, s, width);
}

void THeaderWriter::AnsiString16(std::string_view s) {
  const size_t count = std::min<size_t>(s.size(), 0xFFFF);
  U16(static_cast<uint16_t>(count));
  Bytes(s.data(), count);
}

void THeaderWriter::WideString16(std::u16string_view s) {
  const size_t count = std::min<size_t>(s.size(), 0xFFFF);
  U16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) U16(static_cast<uint16_t>(s[i]));
}

void THeaderWriter::FixedWideString16(std::u16string_view s, int width) {
  const std::u16string_view cut = s.substr(0, static_cast<size_t>(width));
  WideString16(cut);
  // Zeroes fill the units the text leaves free, so the field has 2 + 2 * width bytes for a text of
  // any length, as the reader's FixedWideString16 expects.
  Reserve(static_cast<size_t>(width - static_cast<int>(cut.size())) * 2);
}

}  // namespace cvd
