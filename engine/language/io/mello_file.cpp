// The language's text files: the encodings, one open file, and the
// process-wide handle list with handle 255 for the in-memory text.
#include "engine/language/io/mello_file.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/text_chunks.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Reads and writes text files as UTF-16 code units through numbered handles. TCvdMelloFiles finds
// the file of a handle under its mutex, or passes handle 255 on to the in-memory text, which locks
// itself. Inside a file, ReadChars and ReadLine pull from NextChar, which decodes the bytes
// NextByte takes from a read-ahead buffer filled by Fill. Reading and writing share position_, so
// a write starts where the last read stopped.
constexpr char16_t kCtrlZ = 26;
constexpr int kLastEncoding = 4;
constexpr size_t kReadAhead = 64 * 1024;
// Handles are signed 16-bit.
constexpr size_t kMaxPositions = std::numeric_limits<int16_t>::max();
// Positions appended before closed ones are reused.
constexpr size_t kAppendUntil = 1000;
// Index 254 would yield handle 255, so OpenFile leaves this entry empty.
constexpr size_t kRamTextPosition = kRamTextHandle - 1;
constexpr int kNominalHandles = 100;

bool IsWide(uint8_t encoding) { return encoding == 3 || encoding == 4; }

// Takes only the 8-bit encodings; NextChar joins the two bytes of encodings 3 and 4 itself. Code
// page 850 goes through Windows-1252 on its way to Unicode.
char16_t DecodeByte(uint8_t encoding, uint8_t b) {
  switch (encoding) {
    case 1: return os::AnsiCharToWide(os::OemCharToAnsi(b));
    case 2: return b;
    default: return os::AnsiCharToWide(b);
  }
}

void EncodeChars(uint8_t encoding, std::u16string_view s, std::string& out) {
  out.clear();
  if (IsWide(encoding)) {
    out.reserve(2 * s.size());
    // Low byte first: U+20AC becomes AC 20.
    for (const char16_t c : s) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return;
  }
  out.reserve(s.size());
  for (const char16_t c : s) {
    switch (encoding) {
      case 1: out += static_cast<char>(os::AnsiCharToOem(os::WideCharToAnsi(c))); break;
      // Keeps the low byte only, so U+0141 is written as 41.
      case 2: out += static_cast<char>(c & 0xFF); break;
      default: out += static_cast<char>(os::WideCharToAnsi(c)); break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// One open file
// ---------------------------------------------------------------------------

TCvdMelloFile::TCvdMelloFile(std::string fileName, uint8_t encoding, os::THandle handle,
                             int64_t position)
    : fileName_(std::move(fileName)), encoding_(encoding), handle_(handle), position_(position) {}

TCvdMelloFile::~TCvdMelloFile() { os::FileClose(handle_); }

void TCvdMelloFile::Fail(int code) { RaiseEngineError(code, std::string_view(fileName_)); }

int64_t TCvdMelloFile::Size() {
  const int64_t size = os::FileSize(handle_);
  if (size < 0) Fail(kErrReadFailed);
  return size;
}

// Loads up to 64 KB starting at position_, replacing what was buffered. At the end of the file the
// buffer becomes empty, so a later call asks the file again and sees bytes added since.
bool TCvdMelloFile::Fill() {
  buffer_.resize(kReadAhead);
  const int32_t n = os::FileRead(handle_, buffer_.data(), position_, static_cast<int32_t>(kReadAhead));
  if (n < 0) {
    buffer_.clear();
    Fail(kErrReadFailed);
  }
  buffer_.resize(static_cast<size_t>(n));
  bufferStart_ = position_;
  return n > 0;
}

int TCvdMelloFile::NextByte() {
  // The position can also lie before the buffer, after PeekChar or NextChar has stepped back. An
  // empty buffer fails this test for any position, which is why clearing it is enough to force a
  // reload.
  if (position_ < bufferStart_ || position_ >= bufferStart_ + static_cast<int64_t>(buffer_.size())) {
    if (!Fill()) return -1;
  }
  return static_cast<uint8_t>(buffer_[static_cast<size_t>(position_++ - bufferStart_)]);
}

int32_t TCvdMelloFile::NextChar() {
  const int64_t start = position_;
  const int low = NextByte();
  if (low < 0) return -1;
  if (!IsWide(encoding_)) return DecodeByte(encoding_, static_cast<uint8_t>(low));
  const int high = NextByte();
  // Steps back over the lone byte so that it stays unread, and IsEof, seeing one byte left,
  // reports the end.
  if (high < 0) {
    position_ = start;
    return -1;
  }
  return low | high << 8;
}

// Reads a character and restores the position. The buffer may have moved on meanwhile; NextByte
// notices and reloads.
int32_t TCvdMelloFile::PeekChar() {
  const int64_t start = position_;
  const int32_t c = NextChar();
  position_ = start;
  return c;
}

std::u16string TCvdMelloFile::ReadChars(int64_t count) {
  const int64_t left = std::max<int64_t>(Size() - position_, 0);
  // Counts whole characters only: 7 bytes left in a UTF-16 file allow 3.
  const int64_t n = std::min(count, IsWide(encoding_) ? left / 2 : left);
  std::u16string s;
  s.reserve(static_cast<size_t>(std::max<int64_t>(n, 0)));
  for (int64_t i = 0; i < n; ++i) {
    const int32_t c = NextChar();
    if (c < 0) break;  // the file shrank meanwhile
    // A dropped Ctrl-Z still uses up one of the n characters, so asking for 5 where one is Ctrl-Z
    // returns 4.
    if (encoding_ == 0 && c == kCtrlZ) continue;
    s += static_cast<char16_t>(c);
  }
  return s;
}

// Returns an empty string both for a blank line and at the end of the file, so callers need IsEof
// to tell them apart.
std::u16string TCvdMelloFile::ReadLine() {
  std::u16string s;
  for (;;) {
    const int32_t c = NextChar();
    if (c < 0 || c == u'\n') break;
    if (c == u'\r') {
      // Only a line feed belongs to the line end; anything else begins the
      // next line.
      if (PeekChar() == u'\n') NextChar();
      break;
    }
    if (encoding_ == 0 && c == kCtrlZ) continue;
    s += static_cast<char16_t>(c);
  }
  return s;
}

void TCvdMelloFile::Write(std::u16string_view s) {
  std::string bytes;
  EncodeChars(encoding_, s, bytes);
  // The buffered bytes may cover the range about to be overwritten, so later reads must come from
  // the file.
  buffer_.clear();
  size_t done = 0;
  while (done < bytes.size()) {
    // FileWrite takes a 32-bit count, so long texts go out in pieces of at most 1 GB. A short
    // write counts as a failure, and position_ then stands after the last complete piece.
    const auto count = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1 << 30));
    if (os::FileWrite(handle_, bytes.data() + done, position_, count) != count) Fail(kErrWriteFailed);
    done += static_cast<size_t>(count);
    position_ += count;
  }
}

bool TCvdMelloFile::IsEof() {
  const int64_t left = Size() - position_;
  return IsWide(encoding_) ? left < 2 : left < 1;
}

// ---------------------------------------------------------------------------
// The handle list
// ---------------------------------------------------------------------------

int16_t TCvdMelloFiles::OpenFile(std::string_view fileName, int mode, uint8_t encoding) {
  if (IsRamTextName(fileName)) {
    if (mode == kFileRewrite || mode == kFileAppend) ramText_.RamTextRewrite();
    if (mode == kFileRead) ramText_.RamTextReset();
    return kRamTextHandle;
  }
  // Checked before the file is touched, since mode 0 would already have emptied it.
  if (encoding > kLastEncoding) {
    RaiseEngineError(kErrBadParameter, std::string_view(std::to_string(encoding)));
  }
  const std::string path = os::NativePath(fileName);
  os::THandle handle = os::kInvalidHandle;
  int64_t position = 0;
  if (mode == kFileRewrite) {
    handle = os::FileCreate(path, os::kDenyWrite, os::TCreateDisposition::CreateAlways);
  } else if (mode == kFileAppend) {
    handle = os::FileOpen(path, os::kAccessRead | os::kAccessWrite, os::kDenyWrite);
    if (handle != os::kInvalidHandle) position = std::max<int64_t>(os::FileSize(handle), 0);
  } else {
    handle = os::FileOpen(path, os::kAccessRead, os::kDenyWrite);
  }
  if (handle == os::kInvalidHandle) RaiseEngineError(kErrFileNotFound, fileName);
  // From here the object owns the handle, so raising an error further down also closes the file.
  auto file = std::make_unique<TCvdMelloFile>(std::string(fileName), encoding, handle, position);

  std::scoped_lock lock(mutex_);
  size_t pos = files_.size();
  // Below 1000 positions a closed handle number is not given out again. If the search finds no
  // free entry, pos still equals the list size and the file is appended.
  if (files_.size() >= kAppendUntil) {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (!files_[i] && i != kRamTextPosition) {
        pos = i;
        break;
      }
    }
  }
  if (pos == files_.size()) {
    // With 254 positions in use, an empty entry takes index 254 and the new file gets index 255,
    // which is handle 256.
    if (files_.size() == kRamTextPosition) files_.emplace_back();
    // The last usable index is 32766, whose handle 32767 is the largest an int16_t can hold.
    if (files_.size() >= kMaxPositions) RaiseEngineError(kErrOpenFailed, fileName);
    files_.emplace_back();
    pos = files_.size() - 1;
  }
  files_[pos] = std::move(file);
  return static_cast<int16_t>(pos + 1);
}

// The caller must hold mutex_ for as long as it uses the reference, because CloseFile destroys the
// object. Closed entries are null and raise the same error as numbers out of range.
TCvdMelloFile& TCvdMelloFiles::FileOf(int16_t handle) {
  if (handle < 1 || static_cast<size_t>(handle) > files_.size() || !files_[handle - 1]) {
    RaiseEngineError(kErrFileNotFound, std::string_view());
  }
  return *files_[handle - 1];
}

// Turns a positive result code of the in-memory text into the error that files raise directly.
void TCvdMelloFiles::CheckRamText(int16_t result) {
  if (result > 0) RaiseEngineError(result, std::string_view(kRamTextName));
}

std::u16string TCvdMelloFiles::ReadChars(int64_t count, int16_t handle) {
  if (count < 1) count = std::numeric_limits<int32_t>::max();
  if (handle == kRamTextHandle) {
    std::u16string s;
    CheckRamText(ramText_.RamTextRead(s, count));
    return s;
  }
  std::scoped_lock lock(mutex_);
  return FileOf(handle).ReadChars(count);
}

std::u16string TCvdMelloFiles::ReadLine(int16_t handle) {
  if (handle == kRamTextHandle) {
    std::u16string s;
    CheckRamText(ramText_.RamTextReadLn(s, std::numeric_limits<int64_t>::max()));
    return s;
  }
  std::scoped_lock lock(mutex_);
  return FileOf(handle).ReadLine();
}

void TCvdMelloFiles::WriteText(std::u16string_view s, int16_t handle) {
  if (handle == kRamTextHandle) return CheckRamText(ramText_.RamTextWrite(s));
  std::scoped_lock lock(mutex_);
  FileOf(handle).Write(s);
}

void TCvdMelloFiles::WriteLine(std::u16string_view s, int16_t handle) {
  if (handle == kRamTextHandle) return CheckRamText(ramText_.RamTextWriteLn(s));
  std::u16string line(s);
  // Text and line end go out in one Write under one lock, so no other thread's text can come
  // between them.
  line += u"\r\n";
  std::scoped_lock lock(mutex_);
  FileOf(handle).Write(line);
}

int TCvdMelloFiles::IsEof(int16_t handle) {
  if (handle == kRamTextHandle) return ramText_.RamTextEof() ? 1 : 0;
  std::scoped_lock lock(mutex_);
  return FileOf(handle).IsEof() ? 1 : 0;
}

void TCvdMelloFiles::CloseFile(int16_t handle) {
  if (handle == kRamTextHandle) return CheckRamText(ramText_.RamTextClose());
  std::scoped_lock lock(mutex_);
  // Called only for its check: it raises for a handle that is not open, so the index below is
  // valid.
  FileOf(handle);
  files_[handle - 1].reset();
}

void TCvdMelloFiles::CloseAllFiles() {
  std::scoped_lock lock(mutex_);
  // Entries are emptied but not removed, so the list keeps its length and new files still get
  // higher numbers until it reaches 1000. The in-memory text is left alone.
  for (auto& file : files_) file.reset();
}

int TCvdMelloFiles::FreeHandleCount() {
  std::scoped_lock lock(mutex_);
  const auto open = std::count_if(files_.begin(), files_.end(), [](const auto& f) { return f != nullptr; });
  // With 103 files open this gives -3.
  return kNominalHandles - static_cast<int>(open);
}

int64_t TCvdMelloFiles::FileSizeOf(std::string_view fileName) {
  if (IsRamTextName(fileName)) return ramText_.RamTextLength();
  // Uses a short-lived handle outside the list, so no mutex is needed and no language handle is
  // used up.
  const os::THandle handle = os::FileOpen(os::NativePath(fileName), os::kAccessRead, os::kDenyNone);
  if (handle == os::kInvalidHandle) return -1;
  const int64_t size = os::FileSize(handle);
  os::FileClose(handle);
  return size;
}

size_t TCvdMelloFiles::PositionCount() {
  std::scoped_lock lock(mutex_);
  return files_.size();
}

}  // namespace cvd
