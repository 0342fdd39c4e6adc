// One description of a stored layout serves reading, writing and the text
// dump: a class lists its fields once through a TFieldIo, which reads them
// from a stream of a given version, writes them in the current layout, or
// prints them for DumpMask(). Fields that only some versions hold are
// guarded by Has(version), which is true when writing or dumping.
//
// The io also carries the nesting depth of sub-forms, page controls and
// sub-menus, so that hostile files cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/stream/lmx_stream.h"

namespace cvd::forms {

using app::TLmxReadStream;
using app::TLmxWriteStream;

// A form that cannot be read or written; the text is the one the user sees.
class EFormError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kCurrentFormVersion = 59;
inline constexpr int kOldestFormVersion = 43;
// Sub-forms, page controls and sub-menus nested deeper than this are
// refused.
inline constexpr int kMaxNesting = 32;
// Counts are signed 16-bit in the stream.
inline constexpr size_t kMaxStoredCount = 32767;

class TFieldIo {
 public:
  TFieldIo(TLmxReadStream& in, int version) : in_(&in), version_(version) {}
  explicit TFieldIo(TLmxWriteStream& out) : out_(&out) {}
  TFieldIo(std::string& dump, int indent) : dump_(&dump), indent_(indent) {}

  bool Reading() const { return in_ != nullptr; }
  bool Writing() const { return out_ != nullptr; }
  bool Dumping() const { return dump_ != nullptr; }
  int Version() const { return version_; }
  bool Has(int version) const { return version_ >= version; }
  TLmxReadStream& In() { return *in_; }
  TLmxWriteStream& Out() { return *out_; }

  void U8(const char* name, uint8_t& v);
  void U16(const char* name, uint16_t& v);
  void I16(const char* name, int16_t& v);
  void U32(const char* name, uint32_t& v);
  void I32(const char* name, int32_t& v);
  void F64(const char* name, double& v);
  void Str(const char* name, std::string& v);
  // A bitmap file: read by the total size of its 14-byte file header.
  void Bitmap(const char* name, std::vector<uint8_t>& v);

  // Dump only: one line "name=text", and the brackets of a nested part.
  void Line(const std::string& name, const std::string& text);
  void Open(const std::string& name);
  void Close();

  // Nesting of sub-parts while reading; raises beyond kMaxNesting.
  class TNest {
   public:
    explicit TNest(TFieldIo& io);
    ~TNest() { --io_.depth_; }
    TNest(const TNest&) = delete;
    TNest& operator=(const TNest&) = delete;

   private:
    TFieldIo& io_;
  };

 private:
  TLmxReadStream* in_ = nullptr;
  TLmxWriteStream* out_ = nullptr;
  std::string* dump_ = nullptr;
  int version_ = kCurrentFormVersion;
  int indent_ = 0;
  int depth_ = 0;
};

// A bitmap file read by its header's total size (checked against the bytes
// left, and at least the 14-byte header itself).
std::vector<uint8_t> ReadBitmapFile(TLmxReadStream& in);
// Text of bytes for the dump: printable ASCII as is, everything else \xNN.
std::string QuoteBytes(std::string_view bytes);
// A short, stable text of binary contents: its length and a checksum.
std::string DescribeBlob(std::span<const uint8_t> bytes);

}  // namespace cvd::forms
