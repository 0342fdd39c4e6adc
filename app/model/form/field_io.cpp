// The three ways through a field list: read, write and dump.
#include "app/model/form/field_io.h"

#include <cstdio>
#include <cstring>

#include "app/base/stream/lmx_utils.h"

namespace cvd::forms {

// ----- fields ---------------------------------------------------------------

void TFieldIo::U8(const char* name, uint8_t& v) {
  // Each constructor sets just one of the three pointers, so one branch runs: reading overwrites
  // v, writing and dumping leave it alone. The name appears only in the dump; in the stream a
  // field is known by its position, so the order of calls is the layout.
  if (in_) v = in_->U8();
  else if (out_) out_->U8(v);
  else Line(name, std::to_string(v));
}

void TFieldIo::U16(const char* name, uint16_t& v) {
  if (in_) v = in_->U16();
  else if (out_) out_->U16(v);
  else Line(name, std::to_string(v));
}

void TFieldIo::I16(const char* name, int16_t& v) {
  if (in_) v = in_->I16();
  else if (out_) out_->I16(v);
  else Line(name, std::to_string(v));
}

void TFieldIo::U32(const char* name, uint32_t& v) {
  if (in_) v = in_->U32();
  else if (out_) out_->U32(v);
  else {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    Line(name, text);
  }
}

void TFieldIo::I32(const char* name, int32_t& v) {
  if (in_) v = in_->I32();
  else if (out_) out_->I32(v);
  else Line(name, std::to_string(v));
}

void TFieldIo::F64(const char* name, double& v) {
  if (in_) v = in_->F64();
  else if (out_) out_->F64(v);
  else {
    // The bits, so that a NaN or a negative zero compares as stored.
    char text[64];
    // The bits are copied with memcpy because reading a double through an integer pointer is
    // undefined. 1.0 prints as "1 (3FF0000000000000)", negative zero as "-0 (8000000000000000)".
    uint64_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    std::snprintf(text, sizeof text, "%.17g (%016llX)", v, static_cast<unsigned long long>(bits));
    Line(name, text);
  }
}

void TFieldIo::Str(const char* name, std::string& v) {
  if (in_) v = app::ReadAnsiString16(*in_);
  else if (out_) app::WriteAnsiString16(*out_, v);
  else Line(name, QuoteBytes(v));
}

void TFieldIo::Bitmap(const char* name, std::vector<uint8_t>& v) {
  // The file's bytes are stored without a length of their own; the reader finds the end from the
  // size in the bitmap's header.
  if (in_) v = ReadBitmapFile(*in_);
  else if (out_) out_->Put(v);
  else Line(name, DescribeBlob(v));
}

// ----- dump lines -----------------------------------------------------------

void TFieldIo::Line(const std::string& name, const std::string& text) {
  // Line, Open and Close do nothing unless dumping, so a field list may call them in every mode.
  if (!dump_) return;
  dump_->append(static_cast<size_t>(indent_), ' ');
  *dump_ += name;
  *dump_ += '=';
  *dump_ += text;
  *dump_ += '\n';
}

void TFieldIo::Open(const std::string& name) {
  if (!dump_) return;
  dump_->append(static_cast<size_t>(indent_), ' ');
  *dump_ += name;
  *dump_ += " {\n";
  // Lines up to the matching Close stand two blanks deeper.
  indent_ += 2;
}

void TFieldIo::Close() {
  if (!dump_) return;
  // The indent shrinks before the brace is written, which puts it under the name that opened the
  // part. Each Close needs its Open: a negative indent would become a huge count in the cast.
  indent_ -= 2;
  dump_->append(static_cast<size_t>(indent_), ' ');
  *dump_ += "}\n";
}

TFieldIo::TNest::TNest(TFieldIo& io) : io_(io) {
  if (++io_.depth_ > kMaxNesting) {
    // A constructor that throws gets no destructor call, so the count is taken back by hand. Level
    // 32 is accepted; level 33 throws and leaves the depth at 32.
    --io_.depth_;
    throw EFormError("Das Formular ist tiefer als " + std::to_string(kMaxNesting) +
                     " Ebenen geschachtelt.");
  }
}

// ----- helpers --------------------------------------------------------------

std::vector<uint8_t> ReadBitmapFile(TLmxReadStream& in) {
  constexpr size_t kFileHeader = 14;
  in.Need(kFileHeader);
  const auto header = in.Rest();
  // The total size is little-endian in bytes 2 to 5: 36 04 00 00 gives 0x436, or 1078 bytes. It
  // counts the header too, so a value below 14 is refused and the bytes taken below include the
  // header.
  const uint32_t total = uint32_t{header[2]} | (uint32_t{header[3]} << 8) |
                         (uint32_t{header[4]} << 16) | (uint32_t{header[5]} << 24);
  if (total < kFileHeader)
    throw EFormError("Bitmap an Stelle " + std::to_string(in.Position()) +
                     " mit unm\xF6glicher Gr\xF6\xDF" "e " + std::to_string(total) + ".");
  const auto bytes = in.Take(total);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string QuoteBytes(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<uint8_t>(c);
    // Quote and backslash are escaped as well, so that the closing quote and the escapes stay
    // unambiguous: the bytes a, quote, line feed become "a\x22\x0A".
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
      text += c;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", u);
      text += esc;
    }
  }
  return text + "\"";
}

std::string DescribeBlob(std::span<const uint8_t> bytes) {
  // FNV-1a: stable across runs and platforms, enough to tell contents apart
  // in a golden.
  uint64_t h = 0xCBF29CE484222325ULL;
  // Each byte is mixed in before the multiplication, so order counts as well as content. Empty
  // contents keep the start value and print as "0 bytes fnv CBF29CE484222325".
  for (const uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ULL;
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes fnv %016llX", bytes.size(),
                static_cast<unsigned long long>(h));
  return text;
}

}  // namespace cvd::forms
