// The RAM-file reader: a text file loaded whole into memory and read back
// line by line in pieces of at most a given length, and written back whole.
// The engine language reads its text files through it; text chunks read
// files with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

inline constexpr int64_t kMaxRamFileSize = 32'000'000;

struct TCvdRamFile {
  std::string FileName;  // engine name (Windows-1252)
  std::string Buffer;
  size_t Position = 0;
  bool Loaded = false;
  // 0 after a good load, 1 when the file is larger than kMaxRamFileSize,
  // else the system error number of the failure.
  int32_t Result = 0;
};

// Loads FileName whole; Reader.Result tells how it went.
void RamFileLoad(TCvdRamFile& reader, std::string_view fileName);

// The next line or piece of at most MaxLine (1..255) characters. Answers
// 0 when the line ended (CR, CR LF or LF, skipped), 1 when a too long line
// was cut at a blank (the blank is skipped), 2 when it was cut without one
// or the buffer ended without a line end.
uint8_t RamFileReadLine(TCvdRamFile& reader, std::string& line, int maxLine);

// True when nothing is loaded or everything has been read.
bool RamFileEof(const TCvdRamFile& reader);

// With WriteBack and a file name, first writes the buffer back to the file;
// then frees the buffer. 0, or the system error number of the write.
int32_t RamFileClose(TCvdRamFile& reader, bool writeBack);

// Creates FileName (replacing an existing file) holding Bytes. 0, or the
// system error number of the failure.
int32_t WriteWholeFile(std::string_view fileName, std::string_view bytes);

}  // namespace cvd
