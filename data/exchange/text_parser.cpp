// TTextFileParser: buffered reading of characters, the row reader and the
// row writer.
#include "data/exchange/text_parser.h"

#include <algorithm>

#include "engine/foundation/text/code_page.h"

namespace cvd::data {

namespace {

// Moves delimited text through one buffer of this size, in one direction per parser. Reading is
// built on current_, a single character of lookahead: Open and Rewind load it, NextChar advances
// it and FillBuffer refills behind it, while ReadRow splits what passes into values. Writing goes
// from WriteRow through WriteBytes into the buffer, and Flush empties it to the file. Open has to
// come first in either direction, and Close writes the rest of a target.
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

TTextFileParser::TTextFileParser(ThvFileSystem& fileSystem, bool writing)
    : fileSystem_(fileSystem), writing_(writing) {}

TTextFileParser::~TTextFileParser() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close is called first where it matters.
  }
}

void TTextFileParser::SetSeparator(char separator) {
  if (separator == 0) throw ETextFileParser("Null-character is not allowed as a separator");
  separator_ = separator;
}

// The error number is fetched here, so this must be called before another file operation can
// replace it.
void TTextFileParser::FileFailure(const char* what) {
  throw ETextFileParser(std::string(what) + " \"" + fileName_ + "\" (" +
                        std::to_string(fileSystem_.GetLastError()) + ")");
}

void TTextFileParser::Open() {
  Close();
  // A separator that was never set is still 0, and SetSeparator raises for it. This happens before
  // CreateFile, so an existing target is not replaced in vain.
  if (separator_ == 0) SetSeparator(separator_);
  buffer_.assign(kBufferSize, '\0');
  bufferStart_ = 0;
  bufferFill_ = bufferNext_ = 0;
  written_ = 0;
  lastResult_ = kRowRead;
  if (writing_) {
    handle_ = fileSystem_.CreateFile(fileName_);
    if (handle_ < 0) FileFailure("Cannot create");
    return;
  }
  handle_ = fileSystem_.OpenFile(fileName_, fmOpenRead | fmShareExclusive);
  if (handle_ < 0) FileFailure("Cannot open");
  // The size must be known before NextChar, which compares against it to find the end.
  fileSize_ = fileSystem_.GetFileSize(handle_);
  NextChar();
}

void TTextFileParser::Close() {
  if (handle_ < 0) return;
  // The handle is kept aside so that the file is closed and handle_ reset even when the last Flush
  // raises. A second Close then does nothing.
  const int32_t handle = handle_;
  try {
    if (writing_) Flush();
  } catch (...) {
    handle_ = -1;
    fileSystem_.CloseFile(handle);
    throw;
  }
  handle_ = -1;
  fileSystem_.CloseFile(handle);
}

void TTextFileParser::FillBuffer() {
  // The finished buffer's bytes are added to its offset, so a short read is no problem: the next
  // fill starts right behind what really arrived. A file of 100000 bytes is read as 65536 and then
  // 34464.
  bufferStart_ += static_cast<int64_t>(bufferFill_);
  bufferFill_ = bufferNext_ = 0;
  const int64_t left = fileSize_ - bufferStart_;
  if (left <= 0) return;
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(left, buffer_.size()));
  const int32_t got = fileSystem_.ReadFile(handle_, buffer_.data(), bufferStart_, want);
  if (got <= 0) {
    // Nothing more can be read: the reader ends here rather than retry.
    current_ = 0;
    // Moving the end to this point makes NextChar report the end of the file from now on, so the
    // ReadRow after the failed one returns kRowEndOfFile.
    fileSize_ = bufferStart_;
    FileFailure("Cannot read from");
  }
  bufferFill_ = static_cast<size_t>(got);
}

void TTextFileParser::NextChar() {
  if (bufferNext_ >= bufferFill_) {
    if (bufferStart_ + static_cast<int64_t>(bufferFill_) >= fileSize_) {
      current_ = 0;
      return;
    }
    FillBuffer();
    if (bufferFill_ == 0) {
      current_ = 0;
      return;
    }
  }
  current_ = static_cast<unsigned char>(buffer_[bufferNext_++]);
  // 0 is reserved for the end of the file. A NUL byte let through would end the reading in the
  // middle.
  if (current_ == 0) current_ = ' ';
}

void TTextFileParser::Rewind() {
  if (handle_ < 0 || writing_) return;
  bufferStart_ = 0;
  bufferFill_ = bufferNext_ = 0;
  lastResult_ = kRowRead;
  NextChar();
}

// A failure inside a row becomes the result kRowNotRead and not an exception. Lack of memory is
// passed on, and its handler has to stand first because bad_alloc is itself a std::exception.
int TTextFileParser::ReadRow(std::vector<std::string>& row) {
  row.clear();
  if (current_ == 0) {
    lastResult_ = kRowEndOfFile;
    return lastResult_;
  }
  try {
    ReadFields(row);
    lastResult_ = kRowRead;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    lastResult_ = kRowNotRead;
  }
  return lastResult_;
}

// Every separator is followed by a value, even an empty one: "a;;b" gives three values and "a;"
// gives two.
void TTextFileParser::ReadFields(std::vector<std::string>& row) {
  row.push_back(ReadField());
  while (current_ != 0 && current_ == static_cast<unsigned char>(separator_)) {
    SkipSeparator();
    row.push_back(ReadField());
  }
  if (IsLineEnd()) SkipLineEnds();
}

// The current character can be a line end here only if the separator is itself CR or LF. The whole
// run then counts as one separator.
void TTextFileParser::SkipSeparator() {
  if (!IsLineEnd()) {
    Expect(static_cast<unsigned char>(separator_));
  } else {
    SkipLineEnds();
  }
}

void TTextFileParser::SkipLineEnds() {
  while (IsLineEnd()) NextChar();
}

void TTextFileParser::Expect(int ch) {
  if (ch != 0 && ch != current_) {
    throw ETextFileParser(std::string(1, static_cast<char>(ch)) + " expected.");
  }
  NextChar();
}

// A quote counts only as the very first character of a value. With a blank before it the value is
// read as plain and keeps its quotes. Translation comes last, so separator and quote are compared
// with the bytes of the file.
std::string TTextFileParser::ReadField() {
  std::string value =
      quote_ != 0 && current_ == static_cast<unsigned char>(quote_) ? ReadQuoted() : ReadPlain();
  // Drops what stands between a closing quote and the next separator or line end: "ab"xy;c gives
  // ab and c. After a plain value there is nothing left to skip.
  while (current_ != 0 && !IsLineEnd() && current_ != static_cast<unsigned char>(separator_)) {
    NextChar();
  }
  if (charSet_ == TCvdCharSet::Oem) OemToAnsiStr(value);
  return value;
}

std::string TTextFileParser::ReadQuoted() {
  const int quote = static_cast<unsigned char>(quote_);
  std::string value;
  NextChar();
  while (current_ != 0) {
    if (current_ == quote) {
      NextChar();
      // Two quotes in a row fall through and add one quote to the value. Any other character after
      // a quote means that the quote closed the value. If no closing quote comes, the value runs
      // to the end of the file.
      if (current_ != quote) break;
    }
    value.push_back(static_cast<char>(current_));
    NextChar();
  }
  return value;
}

std::string TTextFileParser::ReadPlain() {
  std::string value;
  while (current_ != 0 && !IsLineEnd() && current_ != static_cast<unsigned char>(separator_)) {
    value.push_back(static_cast<char>(current_));
    NextChar();
  }
  size_t begin = 0, end = value.size();
  while (begin < end && static_cast<unsigned char>(value[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 32) --end;
  return value.substr(begin, end - begin);
}

int TTextFileParser::UnsafeValue(const std::vector<std::string>& row) const {
  if (quote_ != 0) return -1;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i].find_first_of(std::string{separator_, '\r', '\n'}) != std::string::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TTextFileParser::WriteRow(const std::vector<std::string>& row) {
  if (!writing_ || handle_ < 0) throw ETextFileParser("The file is not open for writing");
  // Checked before the line is built, so a refused row leaves neither the buffer nor the file
  // changed.
  const int unsafe = UnsafeValue(row);
  if (unsafe >= 0) {
    throw ETextFileParser("Value " + std::to_string(unsafe + 1) +
                          " holds a separator or a line end and there is no quote character");
  }
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line.push_back(separator_);
    const std::string& value = row[i];
    // An empty value gets no quotes, so it appears as two separators side by side.
    if (value.empty()) continue;
    if (quote_ == 0) {
      line += value;
      continue;
    }
    line.push_back(quote_);
    for (char c : value) {
      line.push_back(c);
      // With the quote ", the value 5" is written as "5""", which ReadQuoted turns back into 5".
      if (c == quote_) line.push_back(c);
    }
    line.push_back(quote_);
  }
  line += "\r\n";
  WriteBytes(line.data(), line.size());
}

void TTextFileParser::WriteBytes(const char* data, size_t count) {
  // Flushing first keeps the order of the bytes when a large row then goes straight to the file.
  // With 60000 bytes buffered, a row of 6000 does not fit into 65536 and starts a new buffer.
  if (bufferFill_ + count > buffer_.size()) Flush();
  if (count >= buffer_.size()) {
    size_t done = 0;
    while (done < count) {
      // WriteFile takes a 32-bit count, so a very long row is written in pieces of at most 1 GiB.
      const int32_t piece = static_cast<int32_t>(std::min<size_t>(count - done, 1u << 30));
      if (fileSystem_.WriteFile(handle_, data + done, written_, piece) != piece) {
        FileFailure("Cannot write to");
      }
      written_ += piece;
      done += static_cast<size_t>(piece);
    }
    return;
  }
  std::copy(data, data + count, buffer_.begin() + static_cast<std::ptrdiff_t>(bufferFill_));
  bufferFill_ += count;
}

void TTextFileParser::Flush() {
  if (!writing_ || handle_ < 0 || bufferFill_ == 0) return;
  const int32_t count = static_cast<int32_t>(bufferFill_);
  // Emptied before the write, so that Close does not try the same bytes again after a failure.
  // written_ moves on only when the write succeeded.
  bufferFill_ = 0;
  if (fileSystem_.WriteFile(handle_, buffer_.data(), written_, count) != count) {
    FileFailure("Cannot write to");
  }
  written_ += count;
}

int64_t TTextFileParser::GetSize() {
  if (handle_ < 0) return 0;
  if (writing_) return written_ + static_cast<int64_t>(bufferFill_);
  return fileSize_;
}

int64_t TTextFileParser::GetPosition() const {
  if (handle_ < 0) return 0;
  if (writing_) return written_ + static_cast<int64_t>(bufferFill_);
  // current_ has already been taken from the buffer, so the position is one past it: 1 right after
  // opening a source that is not empty.
  return bufferStart_ + static_cast<int64_t>(bufferNext_);
}

}  // namespace cvd::data
