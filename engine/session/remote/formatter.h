// The fields of one message between a remote session and its server: a
// writer that appends to the message's bytes and a reader over a received
// message. Integers are little-endian.
//
//   u16 / i16     2 bytes           String      u32 n, n bytes of 8-bit text
//   u32 / i32     4 bytes           WideString  u32 n, 2n bytes of UTF-16
//   Block         u32 n, n bytes    ZString     the text and a zero byte
//   Raw           a size both sides know from the command
//
// A reader that finds fewer bytes than a field needs throws
// ECvdPipeMessage. A count never sizes anything before it is checked
// against what remains, and a text or block longer than the caller's Max is
// cut there and skipped to its end, so the next field starts where the
// sender put it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_error.h"

namespace cvd {

class ECvdPipeMessage : public ECvdEngineText {
 public:
  ECvdPipeMessage();
};

inline constexpr const char* kPipeMessageShort =
    "Pipe message does not contain the expected amount of information";

class TCvdFormatter {
 public:
  // ---- writing: appends to the message ----
  void WriteWord(uint16_t value);
  void WriteSmallInt(int16_t value) { WriteWord(static_cast<uint16_t>(value)); }
  void WriteCardinal(uint32_t value);
  void WriteInteger(int32_t value) { WriteCardinal(static_cast<uint32_t>(value)); }
  void WriteString(std::string_view text);
  void WriteWideString(std::u16string_view text);
  void WriteBlock(std::span<const uint8_t> bytes);
  void WriteZString(std::string_view text);
  void WriteRaw(std::span<const uint8_t> bytes);
  // The message so far, and a new one.
  const std::vector<uint8_t>& Bytes() const { return out_; }
  std::vector<uint8_t> Take() { return std::move(out_); }
  void Clear() { out_.clear(); }

  // ---- reading: from a received message ----
  void StartReading(std::span<const uint8_t> message) {
    in_ = message;
    pos_ = 0;
  }
  uint16_t ReadWord();
  int16_t ReadSmallInt() { return static_cast<int16_t>(ReadWord()); }
  uint32_t ReadCardinal();
  int32_t ReadInteger() { return static_cast<int32_t>(ReadCardinal()); }
  std::string ReadString(size_t max = SIZE_MAX);
  std::u16string ReadWideString(size_t max = SIZE_MAX);
  // Up to Into.size() bytes into Into; the number read.
  size_t ReadBlock(std::span<uint8_t> into);
  std::vector<uint8_t> ReadBlock(size_t max = SIZE_MAX);
  std::string ReadZString();
  void ReadRaw(std::span<uint8_t> into);
  size_t Remaining() const { return in_.size() - pos_; }

 private:
  std::span<const uint8_t> Need(size_t n);

  std::vector<uint8_t> out_;
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace cvd
