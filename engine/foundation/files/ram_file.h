// RAM files: a whole file held in one memory block, read or written
// sequentially. A file is either loaded whole from disk for reading (and
// may be written back at close) or created empty for writing and saved
// whole at close. The engine language reads its text files and keeps its
// compiled-program sections through them; text chunks read files with it.
//
// States: closed (Loaded false) -> open for reading (RamFileLoad) or open
// for writing (RamFileCreate) -> closed again (RamFileClose).
//
// Invariants:
//  1. Position <= RamFileSize(file) while the file is open.
//  2. A file open for writing never holds more than kMaxRamFileSize bytes;
//     its block grows as it is written instead of being taken at once.
//  3. Result is 0 until the first failure and then keeps that failure
//     until the next RamFileLoad or RamFileCreate, so a caller may check it
//     after every step or once at the end; a file whose writes failed is
//     never saved.
//
// Not thread-safe: a RAM file belongs to the caller that opened it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/base/byte_stream.h"

namespace cvd {

inline constexpr int64_t kMaxRamFileSize = 32'000'000;

// Result values besides 0 and the system error numbers of the OS layer.
inline constexpr int32_t kRamFileTooLarge = 1;
inline constexpr int32_t kRamFileOutOfBounds = 2;

struct TCvdRamFile {
  std::string FileName;  // engine name (Windows-1252); the target of a save
  // Reading: the file's bytes. Writing: the bytes written so far, up to the
  // furthest position reached.
  std::string Buffer;
  size_t Position = 0;
  bool Loaded = false;   // open
  bool Writing = false;  // opened by RamFileCreate
  // 0, kRamFileTooLarge, kRamFileOutOfBounds, or the system error number of
  // a failed load or save (invariant 3).
  int32_t Result = 0;
};
using TRamFileRec = TCvdRamFile;

// Loads FileName whole; Reader.Result tells how it went. On failure the
// file stays closed.
void RamFileLoad(TCvdRamFile& reader, std::string_view fileName);

// Opens an empty file for writing that RamFileClose saves as FileName.
void RamFileCreate(TCvdRamFile& file, std::string_view fileName);

// The bytes a position may reach: the loaded length when reading, the cap
// kMaxRamFileSize when writing, 0 when closed.
int64_t RamFileSize(const TCvdRamFile& file);

// Copy Count bytes at the position and advance. When fewer bytes remain
// (reading: the loaded or written bytes; writing: the cap) nothing is
// copied, Result becomes kRamFileOutOfBounds and the answer is false.
bool RamFileRead(TCvdRamFile& file, void* dest, size_t count);
bool RamFileWrite(TCvdRamFile& file, const void* source, size_t count);

// An 8-bit string as a 32-bit little-endian length and its bytes. A length
// beyond the bytes that remain fails before anything is allocated; S is
// then empty.
bool RamFileReadString(TCvdRamFile& file, std::string& s);
bool RamFileWriteString(TCvdRamFile& file, std::string_view s);

// Moves the position to Pos; a position outside 0..RamFileSize fails
// (kRamFileOutOfBounds) and leaves it where it was.
bool RamFileSeek(TCvdRamFile& file, int64_t pos);

// The next line or piece of at most MaxLine (1..255) characters. Answers
// 0 when the line ended (CR, CR LF or LF, skipped), 1 when a too long line
// was cut at a blank (the blank is skipped), 2 when it was cut without one
// or the buffer ended without a line end (so that joining the pieces gives
// the text back without an added line end).
uint8_t RamFileReadLine(TCvdRamFile& reader, std::string& line, int maxLine);

// True when the file is not open or every loaded or written byte has been
// passed.
bool RamFileEof(const TCvdRamFile& reader);

// With WriteBack and a file name, first writes the loaded or written bytes
// to the file (replacing it); then frees the buffer. Answers (and leaves in
// Result) 0 or the failure: a file whose earlier operation failed is not
// written and answers that failure, so a truncated file never counts as
// saved; else the system error number of the write.
int32_t RamFileClose(TCvdRamFile& reader, bool writeBack);

// Makes FileName hold Bytes, replacing an existing file atomically
// (os::FileReplace): a failure or a crash leaves the old file whole. 0, or
// the system error number of the failure (32 while a handle denies writing).
int32_t WriteWholeFile(std::string_view fileName, std::string_view bytes);

// A stream over an open RAM file (not owned; it must outlive the stream).
// Read and Write move all Count bytes or none: they answer Count, or 0 when
// the file refused (its Result tells why), so ReadBuffer and WriteBuffer
// raise the stream errors for a refused transfer.
class TRamFileStream final : public ThvStream {
 public:
  explicit TRamFileStream(TCvdRamFile& file) : file_(file) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // A target outside the file leaves the position unchanged.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The loaded or written bytes.
  int64_t GetSize() override;
  // Writing files only: cuts or zero-extends the written bytes within the
  // cap; anything else fails with kRamFileOutOfBounds.
  void SetSize(int64_t newSize) override;

 private:
  TCvdRamFile& file_;
};

}  // namespace cvd
