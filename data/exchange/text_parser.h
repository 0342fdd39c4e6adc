// TTextFileParser: the reader and writer of delimited text files, one row
// of 8-bit values at a time.
//
// Format: values separated by the separator and ended by a line end; the
// writer ends every row with CR LF, the reader takes any run of CR and LF as
// one line end (blank lines between rows are no rows). A value is written
// between quote characters when it is not empty and the quote is not #0, each
// quote inside doubled. A quoted value is read up to its closing quote (line
// ends included, not trimmed) and what follows the closing quote up to the
// next separator or line end is dropped; a plain value is trimmed of every
// code up to 32 at both ends. A NUL byte reads as a blank. With the code page
// 850 character set values are translated to and from Windows-1252.
//
// Without a quote character nothing could protect a separator or a line
// end inside a value, so the writer refuses such a value rather than write a
// row that reads back as another row.
//
// The file is read and written through a buffer of its own; the position is
// that of the next byte the reader takes (or the writer's end).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/files/file_system.h"
#include "engine/session/api/api_external.h"

namespace cvd::data {

class ETextFileParser : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Results of ReadRow and LastResult.
inline constexpr int kRowRead = 0;
inline constexpr int kRowEndOfFile = 1;
inline constexpr int kRowNotRead = -1;

class TTextFileParser {
 public:
  // The file is reached through FileSystem, which outlives the parser.
  TTextFileParser(ThvFileSystem& fileSystem, bool writing);
  ~TTextFileParser();
  TTextFileParser(const TTextFileParser&) = delete;
  TTextFileParser& operator=(const TTextFileParser&) = delete;

  void SetFileName(std::string name) { fileName_ = std::move(name); }
  // #0 raises ETextFileParser.
  void SetSeparator(char separator);
  void SetQuote(char quote) { quote_ = quote; }
  void SetCharSet(TCvdCharSet charSet) { charSet_ = charSet; }
  char Separator() const noexcept { return separator_; }
  char Quote() const noexcept { return quote_; }

  // A target is created (an existing file replaced); a source is opened
  // for reading with exclusive sharing and its first character read.
  // Failures raise ETextFileParser.
  void Open();
  // Writes what is buffered and closes the file.
  void Close();
  bool IsOpen() const noexcept { return handle_ >= 0; }

  // Reads the next row into Row (cleared first): kRowRead, kRowEndOfFile,
  // or kRowNotRead with the values read so far; reading goes on from the
  // current character after a failure.
  int ReadRow(std::vector<std::string>& row);
  int LastResult() const noexcept { return lastResult_; }
  // Back to the first character of the file.
  void Rewind();

  // The index of the first value that cannot be written without quotes
  // (the quote is #0 and it holds the separator, CR or LF); -1 when every
  // value can.
  int UnsafeValue(const std::vector<std::string>& row) const;
  // Writes Row and CR LF; a row with an UnsafeValue raises ETextFileParser
  // and writes nothing.
  void WriteRow(const std::vector<std::string>& row);
  // The buffered bytes to the file.
  void Flush();

  int64_t GetSize();
  int64_t GetPosition() const;

 private:
  void NextChar();
  void FillBuffer();
  void ReadFields(std::vector<std::string>& row);
  void SkipSeparator();
  void SkipLineEnds();
  std::string ReadField();
  std::string ReadQuoted();
  std::string ReadPlain();
  void Expect(int ch);
  bool IsLineEnd() const noexcept { return current_ == '\r' || current_ == '\n'; }
  void WriteBytes(const char* data, size_t count);
  [[noreturn]] void FileFailure(const char* what);

  ThvFileSystem& fileSystem_;
  std::string fileName_;
  int32_t handle_ = -1;
  bool writing_;
  char separator_ = 0;
  char quote_ = 0;
  TCvdCharSet charSet_ = TCvdCharSet::Ansi;
  // The current character as an unsigned byte; 0 at the end of the file.
  int current_ = 0;
  int lastResult_ = kRowRead;
  int64_t fileSize_ = 0;
  // Reading: the file offset of buffer_[0], the bytes in it and the next
  // one to take. Writing: the bytes not yet written and the file's end.
  int64_t bufferStart_ = 0;
  std::vector<char> buffer_;
  size_t bufferFill_ = 0;
  size_t bufferNext_ = 0;
  int64_t written_ = 0;
};

}  // namespace cvd::data
