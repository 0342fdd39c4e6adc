// Little-endian reading and writing of the symbol store's sections inside a
// RAM file (the whole file as one byte buffer with a cursor).
//
// Forms:
//   u8 / u16 / u32 / i32 / i64 / f64   1, 2, 4, 4, 8, 8 bytes, little-endian
//   string                            u32 length L, then L 8-bit characters
//
// The writer writes at the cursor (growing the buffer) and refuses to grow
// it beyond kMaxRamFileSize; the reader never reads past the buffer. Both
// keep their first failure: once Failed(), every further call does nothing
// and answers zeros, so a section codec may check once at its end (the
// reader's callers still check before they allocate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/files/ram_file.h"

namespace cvd {

// The RAM file's result after a read or write beyond its block.
inline constexpr int32_t kRamFileBeyondBlock = 2;

class TCvdSectionWriter {
 public:
  explicit TCvdSectionWriter(TCvdRamFile& file) noexcept : file_(file) {}

  void Bytes(const void* data, size_t size);
  void Zeros(size_t size);
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v);
  void F64(double v);
  void String(std::string_view s);

  bool Failed() const noexcept { return failed_; }

 private:
  TCvdRamFile& file_;
  bool failed_ = false;
};

class TCvdSectionReader {
 public:
  explicit TCvdSectionReader(TCvdRamFile& file) noexcept : file_(file) {}

  // Bytes not yet read.
  size_t Left() const noexcept;
  // False (and Failed) when fewer than Size bytes are left; Target untouched.
  bool Bytes(void* target, size_t size);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64();
  double F64();
  // A length beyond the bytes left fails before anything is allocated.
  // MaxKeep > 0 keeps only the first MaxKeep characters (the rest is skipped).
  std::string String(size_t maxKeep = 0);
  // Marks the section as damaged (a count or value that cannot be).
  void Fail() noexcept;

  bool Failed() const noexcept { return failed_; }

 private:
  TCvdRamFile& file_;
  bool failed_ = false;
};

}  // namespace cvd
