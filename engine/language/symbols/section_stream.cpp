// The section codec's byte moves: one bounds check per move, little-endian
// through the buffer codec.
#include "engine/language/symbols/section_stream.h"

#include <cstring>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {

// ---- writer -------------------------------------------------------------------

void TCvdSectionWriter::Bytes(const void* data, size_t size) {
  if (failed_) return;
  const size_t pos = file_.Position;
  // Compares with the room left instead of adding pos and size, which could wrap for a huge size.
  // The first test keeps the subtraction from going below zero. A refused write changes neither
  // buffer nor cursor.
  if (pos > static_cast<size_t>(kMaxRamFileSize) ||
      size > static_cast<size_t>(kMaxRamFileSize) - pos) {
    failed_ = true;
    file_.Result = kRamFileBeyondBlock;
    return;
  }
  // Only ever grows: a write inside the buffer overwrites in place and keeps the bytes behind it.
  if (file_.Buffer.size() < pos + size) file_.Buffer.resize(pos + size);
  // An empty view may have a null data pointer, which memcpy must not get even for size 0.
  if (size > 0) std::memcpy(file_.Buffer.data() + pos, data, size);
  file_.Position = pos + size;
}

void TCvdSectionWriter::Zeros(size_t size) {
  static constexpr uint8_t kZeros[64] = {};
  // Goes out in pieces of up to 64 bytes: 150 becomes 64, 64 and 22. A failed piece ends the loop.
  while (size > 0 && !failed_) {
    const size_t n = size < sizeof kZeros ? size : sizeof kZeros;
    Bytes(kZeros, n);
    size -= n;
  }
}

void TCvdSectionWriter::U16(uint16_t v) {
  uint8_t b[2];
  ThvMemory::WriteSmallInt(b, 0, v);
  Bytes(b, 2);
}

void TCvdSectionWriter::U32(uint32_t v) {
  uint8_t b[4];
  ThvMemory::WriteInteger(b, 0, static_cast<int32_t>(v));
  Bytes(b, 4);
}

void TCvdSectionWriter::I64(int64_t v) {
  uint8_t b[8];
  ThvMemory::WriteInt64(b, 0, v);
  Bytes(b, 8);
}

void TCvdSectionWriter::F64(double v) {
  uint8_t b[8];
  ThvMemory::WriteDouble(b, 0, v);
  Bytes(b, 8);
}

void TCvdSectionWriter::String(std::string_view s) {
  // Checked before the length is narrowed to 32 bits. A string that passes but finds too little
  // room may still leave its length written before the writer fails.
  if (s.size() > static_cast<size_t>(kMaxRamFileSize)) {
    failed_ = true;
    file_.Result = kRamFileBeyondBlock;
    return;
  }
  U32(static_cast<uint32_t>(s.size()));
  Bytes(s.data(), s.size());
}

// ---- reader -------------------------------------------------------------------

size_t TCvdSectionReader::Left() const noexcept {
  // A cursor beyond the end counts as nothing left; a bare subtraction would wrap to a huge size.
  return file_.Position < file_.Buffer.size() ? file_.Buffer.size() - file_.Position : 0;
}

void TCvdSectionReader::Fail() noexcept {
  if (!failed_) file_.Result = kRamFileBeyondBlock;
  failed_ = true;
}

bool TCvdSectionReader::Bytes(void* target, size_t size) {
  if (failed_) return false;
  if (size > Left()) {
    Fail();
    return false;
  }
  if (size > 0) std::memcpy(target, file_.Buffer.data() + file_.Position, size);
  file_.Position += size;
  return true;
}

uint8_t TCvdSectionReader::U8() {
  // Bytes leaves its target alone on failure, so this start value is what a failed read answers.
  // The wider reads do the same.
  uint8_t b = 0;
  Bytes(&b, 1);
  return b;
}

uint16_t TCvdSectionReader::U16() {
  uint8_t b[2] = {};
  Bytes(b, 2);
  return ThvMemory::ReadSmallInt(b, 0);
}

uint32_t TCvdSectionReader::U32() {
  uint8_t b[4] = {};
  Bytes(b, 4);
  return static_cast<uint32_t>(ThvMemory::ReadInteger(b, 0));
}

int64_t TCvdSectionReader::I64() {
  uint8_t b[8] = {};
  Bytes(b, 8);
  return ThvMemory::ReadInt64(b, 0);
}

double TCvdSectionReader::F64() {
  uint8_t b[8] = {};
  Bytes(b, 8);
  return ThvMemory::ReadDouble(b, 0);
}

std::string TCvdSectionReader::String(size_t maxKeep) {
  const uint32_t length = U32();
  // Tells a failed length read from a stored empty string; both give length 0.
  if (failed_) return {};
  if (length > Left()) {
    Fail();
    return {};
  }
  // With maxKeep 255 and a stored length of 300, 255 characters are kept.
  const size_t keep = maxKeep > 0 && length > maxKeep ? maxKeep : length;
  std::string s(file_.Buffer.data() + file_.Position, keep);
  // Advances by the stored length, not by keep, so that the next field is read from its own start.
  file_.Position += length;
  return s;
}

}  // namespace cvd
