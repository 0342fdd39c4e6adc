// The language's text files: numbered handles over open files, each read
// and written as characters in one of five encodings, with handle 255
// standing for the in-memory text ("RAMTEXT").
//
// Encodings (code units are UTF-16; 8-bit text is Windows-1252, the
// engine's 8-bit text):
//   0  8-bit text; character 26 (Ctrl-Z) is dropped on reading
//   1  8-bit code page 850 ("OEM"), through Windows-1252
//   2  8-bit raw: each byte is the code unit 0..255 and back (low byte),
//      character 26 kept
//   3, 4  UTF-16 little-endian, two bytes per character; a lone last byte
//      is no character and counts as the end of the file
// Characters that Windows-1252 lacks are written as '?' in encodings 0
// and 1.
//
// Handles: a file's handle is its position in the list + 1. Position 254 is
// never given to a file, so 255 always means the in-memory text. New files
// are appended until the list holds 1000 positions; from then on the lowest
// free position is reused (the list only grows when none is free). A closed
// file empties its position.
//
// Failures raise ECvdEngine: 37 with an empty argument for a handle that
// names no open file, 37 with the file name for a file that cannot be
// created or opened, 2 or 3 with the file name for a failed read or write,
// and the in-memory text's result (2) with "RAMTEXT".
//
// Thread-safety: every operation holds the list's mutex. Each session has
// a list of its own (session_texts.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/language/io/ram_text.h"
#include "platform/os/file.h"

namespace cvd {

inline constexpr int16_t kRamTextHandle = 255;

// Open modes.
inline constexpr int kFileRewrite = 0;  // create, emptying an existing file
inline constexpr int kFileRead = 1;
inline constexpr int kFileAppend = 2;   // read and write, positioned at the end

// One open file of the language.
class TCvdMelloFile {
 public:
  // REQUIRES: Handle is open; the object owns and closes it.
  TCvdMelloFile(std::string fileName, uint8_t encoding, os::THandle handle, int64_t position);
  ~TCvdMelloFile();
  TCvdMelloFile(const TCvdMelloFile&) = delete;
  TCvdMelloFile& operator=(const TCvdMelloFile&) = delete;

  const std::string& FileName() const { return fileName_; }
  uint8_t Encoding() const { return encoding_; }

  // At most Count characters (fewer at the end; encoding 0 drops Ctrl-Z).
  std::u16string ReadChars(int64_t count);
  // Characters up to a LF, a CR (with a LF right after it) or the end; the
  // line end is not part of the line.
  std::u16string ReadLine();
  void Write(std::u16string_view s);
  bool IsEof();

 private:
  // The next byte, or -1 at the end.
  int NextByte();
  // The next character, or -1 at the end (a lone last byte of a UTF-16
  // file is no character).
  int32_t NextChar();
  int32_t PeekChar();
  bool Fill();
  int64_t Size();
  [[noreturn]] void Fail(int code);

  std::string fileName_;
  uint8_t encoding_;
  os::THandle handle_;
  int64_t position_;  // of the next byte to read or write
  // Bytes read ahead from bufferStart_; dropped by every write.
  std::string buffer_;
  int64_t bufferStart_ = 0;
};

class TCvdMelloFiles {
 public:
  // REQUIRES: RamText outlives the list.
  explicit TCvdMelloFiles(TCvdMemoryText& ramText) : ramText_(ramText) {}
  TCvdMelloFiles(const TCvdMelloFiles&) = delete;
  TCvdMelloFiles& operator=(const TCvdMelloFiles&) = delete;

  // "RAMTEXT" (any case): Mode 0 and 2 empty the in-memory text, Mode 1
  // reads it from its start; answers 255. Another name opens the file
  // (another Mode reads) and answers its new handle; other processes may
  // read the file but not write it while it is open.
  int16_t OpenFile(std::string_view fileName, int mode, uint8_t encoding);
  // Count < 1: no limit.
  std::u16string ReadChars(int64_t count, int16_t handle);
  std::u16string ReadLine(int16_t handle);
  void WriteText(std::u16string_view s, int16_t handle);
  void WriteLine(std::u16string_view s, int16_t handle);
  // 1 at the end, else 0.
  int IsEof(int16_t handle);
  void CloseFile(int16_t handle);
  void CloseAllFiles();
  // 100 minus the open files; below 0 when more are open (no limit holds).
  int FreeHandleCount();
  // "RAMTEXT": its length in characters; else the file's size, -1 when
  // there is no such file.
  int64_t FileSizeOf(std::string_view fileName);

  // The positions of the list (open or not).
  size_t PositionCount();

 private:
  TCvdMelloFile& FileOf(int16_t handle);
  void CheckRamText(int16_t result);

  std::mutex mutex_;
  TCvdMemoryText& ramText_;
  std::vector<std::unique_ptr<TCvdMelloFile>> files_;
};

}  // namespace cvd
