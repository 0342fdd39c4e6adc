// The in-memory text: writing and reading, the exchange with the clipboard,
// files and the console, replacing, and the conversion to and from chunks.
#include "engine/language/io/ram_text.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/text_forms.h"
#include "engine/language/io/clipboard.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Holds one UTF-16 text that the write calls extend and the read calls walk through from readPos_,
// which counts from 1. A read past the end stores a failure in textResult_, which stays until
// RamTextRewrite, RamTextReset or ChunksToRamText clears it. Methods named Locked expect the
// caller to hold mutex_. Clipboard, file and console calls work on copies outside the lock, so
// slow output does not block other users of the text.
constexpr std::u16string_view kLineEnd = u"\r\n";
constexpr char16_t kCtrlZ = 26;

void WriteToStandardOutput(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

bool IsConsoleName(std::string_view fileName) {
  constexpr std::string_view kConsole = "CON";
  return CompareWithPattern(fileName.data(), kConsole.data(), static_cast<int>(fileName.size()),
                            static_cast<int>(kConsole.size()), 0) == 0;
}

}  // namespace

TCvdMemoryText::TCvdMemoryText() : console_(WriteToStandardOutput) {}

// ---------------------------------------------------------------------------
// Writing and reading
// ---------------------------------------------------------------------------

void TCvdMemoryText::RamTextRewrite() {
  std::scoped_lock lock(mutex_);
  text_.clear();
  readPos_ = 1;
  textResult_ = 0;
}

// Rewinds and clears a stored failure but keeps the text, unlike RamTextRewrite.
void TCvdMemoryText::RamTextReset() {
  std::scoped_lock lock(mutex_);
  readPos_ = 1;
  textResult_ = 0;
}

int16_t TCvdMemoryText::RamTextClose() {
  std::scoped_lock lock(mutex_);
  return textResult_;
}

// The text is appended whatever the stored result; the line end is added only while that result is
// 0.
int16_t TCvdMemoryText::WriteLocked(std::u16string_view s, bool lineEnd) {
  text_ += s;
  if (lineEnd && textResult_ == 0) text_ += kLineEnd;
  return textResult_;
}

int16_t TCvdMemoryText::RamTextWrite(std::u16string_view s) {
  std::scoped_lock lock(mutex_);
  return WriteLocked(s, false);
}

int16_t TCvdMemoryText::RamTextWriteLn(std::u16string_view s) {
  std::scoped_lock lock(mutex_);
  return WriteLocked(s, true);
}

// Records the failure as a side effect. An empty text is past its end at once, since readPos_ 1
// exceeds length 0.
bool TCvdMemoryText::PastEndLocked() {
  if (readPos_ <= static_cast<int64_t>(text_.size())) return false;
  textResult_ = kErrReadFailed;
  return true;
}

int16_t TCvdMemoryText::RamTextRead(std::u16string& s, int64_t count) {
  std::scoped_lock lock(mutex_);
  s.clear();
  if (PastEndLocked()) return textResult_;
  const auto length = static_cast<int64_t>(text_.size());
  // With length 5, readPos_ 4 and count 10, this takes 2 characters and leaves readPos_ at 6, one
  // past the end. That read succeeds; the next one fails.
  const int64_t take = std::clamp<int64_t>(count, 0, length - readPos_ + 1);
  s.assign(text_, static_cast<size_t>(readPos_ - 1), static_cast<size_t>(take));
  readPos_ += take;
  return textResult_;
}

int16_t TCvdMemoryText::RamTextReadLn(std::u16string& s, int64_t maxLen) {
  std::scoped_lock lock(mutex_);
  s.clear();
  if (PastEndLocked()) return textResult_;
  const auto length = static_cast<int64_t>(text_.size());
  auto at = [&](int64_t pos) { return text_[static_cast<size_t>(pos - 1)]; };
  int64_t pos = readPos_;
  while (pos <= length && static_cast<int64_t>(s.size()) < maxLen) {
    // Only CR LF ends a line here; a single CR or LF stays in the text, unlike in
    // TCvdMelloFile::ReadLine. If maxLen stops the loop just before a CR LF, the pair is left for
    // the next call, which returns an empty line.
    if (at(pos) == u'\r' && pos < length && at(pos + 1) == u'\n') {
      pos += 2;
      break;
    }
    s += at(pos);
    ++pos;
  }
  readPos_ = pos;
  return textResult_;
}

bool TCvdMemoryText::RamTextEof() {
  std::scoped_lock lock(mutex_);
  // A stored read failure counts as the end even if text has been appended since.
  return textResult_ == kErrReadFailed || readPos_ > static_cast<int64_t>(text_.size());
}

int64_t TCvdMemoryText::RamTextLength() {
  std::scoped_lock lock(mutex_);
  return static_cast<int64_t>(text_.size());
}

int16_t TCvdMemoryText::TextResult() {
  std::scoped_lock lock(mutex_);
  return textResult_;
}

std::u16string TCvdMemoryText::Text() {
  std::scoped_lock lock(mutex_);
  return text_;
}

// ---------------------------------------------------------------------------
// Clipboard, files and console
// ---------------------------------------------------------------------------

bool TCvdMemoryText::RamTextToClipboard(TCvdClipboard& clipboard) {
  // Text() releases the lock before the clipboard is called.
  return clipboard.setUnicodeText(Text());
}

bool TCvdMemoryText::RamTextFromClipboard(TCvdClipboard& clipboard) {
  std::u16string text;
  if (!clipboard.getUnicodeText(text)) return false;
  // The clipboard's Unicode text ends at its first zero character.
  text.resize(std::min(text.size(), text.find(u'\0')));
  std::scoped_lock lock(mutex_);
  text_ = std::move(text);
  readPos_ = 1;
  return true;
}

int32_t TCvdMemoryText::RamTextLoadFromFile(std::string_view fileName) {
  // Empties the text first, so a failed load leaves it empty rather than with its old content.
  RamTextRewrite();
  TCvdRamFile file;
  RamFileLoad(file, fileName);
  const int32_t result = file.Result;
  if (result == 0) {
    std::u16string text = os::AnsiToWide(file.Buffer);
    std::scoped_lock lock(mutex_);
    text_ = std::move(text);
  }
  RamFileClose(file, false);
  return result;
}

int32_t TCvdMemoryText::RamTextSaveToFile(std::string_view fileName) {
  std::u16string text;
  TConsoleWriter console;
  {
    std::scoped_lock lock(mutex_);
    text = text_;
    // The writer is copied along with the text so that it runs without the lock and a concurrent
    // SetConsoleWriter cannot change it mid-call.
    console = console_;
    // Saving also rewinds reading to the start.
    readPos_ = 1;
  }
  // The console is a terminal of this system, which speaks UTF-8; files
  // keep the 8-bit text of the engine.
  if (IsConsoleName(fileName)) {
    console(os::WideToUtf8(text));
    return 0;
  }
  return WriteWholeFile(fileName, os::WideToAnsi(text));
}

int16_t TCvdMemoryText::RamTextReplace(std::u16string_view find, std::u16string_view replacement,
                                       int htmlFlag) {
  std::u16string with(replacement);
  if (htmlFlag == 1) HtmlEncodeW(with, u"");
  std::scoped_lock lock(mutex_);
  // Searching for an empty string would match at index 0 and insert the replacement there, so it
  // is treated as not found. Only the first match is replaced, and readPos_ stays where it is.
  const size_t at = find.empty() ? std::u16string::npos : text_.find(find);
  if (at == std::u16string::npos) return 1;
  text_.replace(at, find.size(), with);
  return 0;
}

void TCvdMemoryText::SetConsoleWriter(TConsoleWriter writer) {
  std::scoped_lock lock(mutex_);
  // An empty writer restores standard output, so RamTextSaveToFile can call console_ without
  // checking it.
  console_ = writer ? std::move(writer) : TConsoleWriter(WriteToStandardOutput);
}

// ---------------------------------------------------------------------------
// Chunks
// ---------------------------------------------------------------------------

int16_t TCvdMemoryText::RamTextToChunks(TCvdTextChunkList& list, int) {
  const std::u16string text = Text();
  list.clear();
  std::u16string piece;
  auto close = [&](uint8_t kind) {
    list.push_back(TCvdTextChunk{os::WideToAnsi(piece), kind});
    piece.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Ctrl-Z ends the text; nothing after it reaches the list.
    if (c == kCtrlZ) break;
    if (c == u'\n') {
      close(tckBlank);
    } else if (c == u'\r') {
      close(tckLineEnd);
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      // Cuts only when a further character arrives, so a line of exactly kMaxChunkLength
      // characters still closes with its own line end instead of leaving an empty chunk behind.
      if (piece.size() == kMaxChunkLength) close(tckCut);
      piece += c;
    }
  }
  if (!piece.empty()) close(tckCut);
  return 0;
}

// Replaces the text with the joined chunks. A lone LF that RamTextToChunks turned into tckBlank
// comes back as a space, and tckCut pieces are joined with nothing between them.
int16_t TCvdMemoryText::ChunksToRamText(const TCvdTextChunkList& list) {
  std::scoped_lock lock(mutex_);
  text_.clear();
  readPos_ = 1;
  textResult_ = 0;
  for (const TCvdTextChunk& chunk : list) {
    if (textResult_ != 0) break;
    std::u16string piece = os::AnsiToWide(chunk.Text);
    switch (chunk.Kind) {
      case tckLineEnd:
        // For a piece of spaces only, find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // the whole piece is erased.
        piece.erase(piece.find_last_not_of(u' ') + 1);
        WriteLocked(piece, true);
        break;
      case tckBlank:
        piece += u' ';
        WriteLocked(piece, false);
        break;
      default:
        WriteLocked(piece, false);
        break;
    }
  }
  return textResult_;
}

}  // namespace cvd
