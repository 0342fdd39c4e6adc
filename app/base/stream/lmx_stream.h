// The byte streams the application's own files are read from and written
// to: a reader over bytes in memory that never reads past their end, and a
// writer that appends to a growing buffer. All integers are little-endian.
//
// A short read raises ELmxStreamError with the offset at which the missing
// bytes were asked for; a reader that raised is not read on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace cvd::app {

class ELmxStreamError : public std::runtime_error {
 public:
  ELmxStreamError(const std::string& message, size_t offset)
      : std::runtime_error(message), offset_(offset) {}
  // Where in the stream the failed read started.
  size_t Offset() const { return offset_; }

 private:
  size_t offset_;
};

class TLmxReadStream {
 public:
  explicit TLmxReadStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // The stream only views its bytes: a temporary buffer would be gone.
  explicit TLmxReadStream(std::vector<uint8_t>&&) = delete;

  size_t Position() const { return pos_; }
  size_t Size() const { return bytes_.size(); }
  size_t Left() const { return bytes_.size() - pos_; }
  // The bytes from the position to the end, not consumed.
  std::span<const uint8_t> Rest() const { return bytes_.subspan(pos_); }

  // Count bytes, consumed; raises when fewer are left.
  std::span<const uint8_t> Take(size_t count);
  // Raises unless Count bytes are left; nothing is consumed.
  void Need(size_t count) const;

  uint8_t U8() { return Take(1)[0]; }
  uint16_t U16();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64();

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

class TLmxWriteStream {
 public:
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  size_t Size() const { return bytes_.size(); }

  void Put(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v);
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F64(double v);

 private:
  std::vector<uint8_t> bytes_;
};

// The bytes of a whole file of at most 1 GiB, read in pieces of 1 MiB.
// Opened is false when the file cannot be opened (OpenError: the system's
// error number); Read is false when it cannot be read whole.
struct TWholeFile {
  std::vector<uint8_t> Bytes;
  bool Opened = false;
  bool Read = false;
  int OpenError = 0;
};
TWholeFile ReadWholeFile(const std::string& fileName);

}  // namespace cvd::app
