// The in-memory text of a session, which scripts reach under the file
// name "RAMTEXT" (handle 255 of the language's files): a UTF-16 text that is
// written at its end and read from a read position, and that is exchanged
// with the clipboard, with files, with the console ("CON") and with text
// chunks.
//
// State: Text (the characters used), ReadPos (1-based position of the next
// character to read) and TextResult (0, or 2 once a read ran past the end;
// it stays until RamTextRewrite or RamTextReset).
//
// Invariants:
//  1. 1 <= ReadPos <= RamTextLength() + 1, except after a read that ran past
//     the end, which leaves ReadPos where it was.
//  2. TextResult is 0 or kErrReadFailed.
//
// Thread-safety: every operation takes its mutex. Each session has a text
// of its own (session_texts.h).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/foundation/session/language_seam.h"

namespace cvd {

class TCvdClipboard;

class TCvdMemoryText final : public TCvdRamText {
 public:
  // Receives the UTF-8 text that a save to "CON" writes; standard output
  // by default.
  using TConsoleWriter = std::function<void(std::string_view utf8)>;

  TCvdMemoryText();

  // Empties the text (ReadPos 1, TextResult 0).
  void RamTextRewrite();
  // Reads from the first character again (ReadPos 1, TextResult 0).
  void RamTextReset();
  // Answers TextResult; the text stays.
  int16_t RamTextClose();
  // Appends S. Answers TextResult.
  int16_t RamTextWrite(std::u16string_view s);
  // Appends S and a CR LF (the line end only while TextResult is 0).
  int16_t RamTextWriteLn(std::u16string_view s);
  // The next min(Count, characters left) characters; at the end S is empty
  // and TextResult becomes 2. Answers TextResult.
  int16_t RamTextRead(std::u16string& s, int64_t count);
  // The next line: characters up to a CR LF (consumed, not part of S), the
  // end of the text or MaxLen characters; a CR without LF stays in S. At
  // the end S is empty and TextResult becomes 2. Answers TextResult.
  int16_t RamTextReadLn(std::u16string& s, int64_t maxLen);
  bool RamTextEof();
  int64_t RamTextLength();
  int16_t TextResult();
  // A copy of the whole text (for tests and the console).
  std::u16string Text();

  // The text to and from Clipboard. From: only when the clipboard holds
  // Unicode text (up to its first zero character); true then.
  bool RamTextToClipboard(TCvdClipboard& clipboard);
  bool RamTextFromClipboard(TCvdClipboard& clipboard);
  // The file read whole as Windows-1252 text becomes the text. 0, or the
  // RAM-file result (1 for a file above the RAM-file cap, else the system
  // error number); the text is empty after a failure.
  int32_t RamTextLoadFromFile(std::string_view fileName);
  // "CON" (any case) writes the text to the console writer; another name is
  // created and receives the text as Windows-1252. ReadPos becomes 1.
  // 0, or the system error number of the failure.
  int32_t RamTextSaveToFile(std::string_view fileName);
  // Replaces the first Find by Replacement (HTML-encoded first when
  // HtmlFlag is 1). 0, or 1 when Find does not occur (an empty Find never
  // occurs).
  int16_t RamTextReplace(std::u16string_view find, std::u16string_view replacement, int htmlFlag);

  // TCvdRamText: the text as chunks of Windows-1252 text and back.
  int16_t RamTextToChunks(TCvdTextChunkList& list, int flag) override;
  int16_t ChunksToRamText(const TCvdTextChunkList& list) override;

  void SetConsoleWriter(TConsoleWriter writer);

 private:
  int16_t WriteLocked(std::u16string_view s, bool lineEnd);
  // True (and TextResult 2) when nothing is left to read.
  bool PastEndLocked();

  std::mutex mutex_;
  std::u16string text_;
  int64_t readPos_ = 1;
  int16_t textResult_ = 0;
  TConsoleWriter console_;
};

}  // namespace cvd
