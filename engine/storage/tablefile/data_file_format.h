// The cursors that read and write the table data file's header: typed fields
// at an advancing position, little-endian, every read checked against the end
// of what holds the header (the file, or a decrypted level-5 body). Internal
// to the data file's sources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvd {

// 8-bit texts of the header as stored: code page 850 below level 2,
// Windows-1252 from level 2 on.
std::string ToFile(std::string s, int16_t level);
std::string FromFile(std::string s, int16_t level);

// A read past the limit, a length byte above its field's width or a count
// that cannot fit raise 134 (damaged) with the file name; a failed fetch 2.
class THeaderReader {
 public:
  using TFetch = std::function<bool(uint64_t position, uint8_t* dest, uint32_t count)>;

  THeaderReader(TFetch fetch, uint64_t limit, std::u16string fileName);
  // A reader over bytes in memory (a decrypted body).
  THeaderReader(const std::vector<uint8_t>& bytes, std::u16string fileName);

  uint64_t Position() const noexcept { return position_; }
  void Seek(uint64_t position) noexcept { position_ = position; }
  void Skip(uint64_t count);
  uint64_t Remaining() const noexcept { return position_ <= limit_ ? limit_ - position_ : 0; }

  void Bytes(void* dest, uint32_t count);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  double Double();
  double Real48();
  // A ShortString[Width]: Width + 1 bytes, the characters after the length.
  std::string ShortString(int width);
  std::string AnsiString16();
  std::u16string WideString16();
  // The count, then Width units whatever the count.
  std::u16string FixedWideString16(int width);

  [[noreturn]] void Damaged() const;

 private:
  TFetch fetch_;
  uint64_t limit_;
  uint64_t position_ = 0;
  std::u16string fileName_;
};

// Appends to a growing buffer; Reserve leaves a zeroed gap to fill with At.
class THeaderWriter {
 public:
  std::vector<uint8_t>& Data() noexcept { return data_; }
  uint64_t Position() const noexcept { return data_.size(); }
  uint8_t* At(uint64_t offset) { return data_.data() + offset; }
  void Reserve(size_t count) { data_.resize(data_.size() + count, 0); }

  void Bytes(const void* source, size_t count);
  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void Double(double v);
  // Raises ECvdEngine 43 for a value without a 6-byte form.
  void Real48(double v);
  // Cut to Width characters; the rest of the field zero.
  void ShortString(std::string_view s, int width);
  // Cut to 65535 bytes / units.
  void AnsiString16(std::string_view s);
  void WideString16(std::u16string_view s);
  void FixedWideString16(std::u16string_view s, int width);

 private:
  std::vector<uint8_t> data_;
};

}  // namespace cvd
