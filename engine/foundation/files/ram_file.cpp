// RAM files: whole-file load and save through the OS layer, sequential
// reads and writes in the block, the cutting of lines into pieces, and the
// stream over a RAM file.
#include "engine/foundation/files/ram_file.h"

#include <algorithm>
#include <cstring>

#include "platform/os/file.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"

namespace cvd {

// The outcome is left in Result, and Loaded becomes true only when Result stayed 0. The reset at
// the start clears an error from an earlier use.
void RamFileLoad(TCvdRamFile& reader, std::string_view fileName) {
  reader = TCvdRamFile{};
  reader.FileName = fileName;
  const os::THandle handle = os::FileOpen(os::NativePath(fileName), os::kAccessRead, os::kDenyNone);
  if (handle == os::kInvalidHandle) {
    reader.Result = os::GetLastError();
    return;
  }
  const int64_t size = os::FileSize(handle);
  if (size < 0) {
    reader.Result = os::GetLastError();
  } else if (size > kMaxRamFileSize) {
    reader.Result = kRamFileTooLarge;
  } else {
    reader.Buffer.resize(static_cast<size_t>(size));
    int64_t done = 0;
    // One read may deliver fewer bytes than asked for, so reading goes on from where the last one
    // stopped.
    while (done < size) {
      const int32_t n = os::FileRead(handle, reader.Buffer.data() + done, done,
                                     static_cast<int32_t>(size - done));
      if (n < 0) {
        reader.Result = os::GetLastError();
        break;
      }
      if (n == 0) break;  // the file shrank meanwhile
      done += n;
    }
    // If 600 of 1000 bytes could be read because the file shrank, the block is cut to 600 and
    // still counts as loaded.
    reader.Buffer.resize(static_cast<size_t>(done));
    reader.Loaded = reader.Result == 0;
  }
  os::FileClose(handle);
  // A read error halfway drops the bytes already read, so no partial contents remain.
  if (!reader.Loaded) reader.Buffer.clear();
}

// ---------------------------------------------------------------------------
// Sequential access
// ---------------------------------------------------------------------------

namespace {

// The first failure sticks and later ones do not replace it. RamFileClose returns it and then
// skips the save.
bool Fail(TCvdRamFile& file, int32_t result) {
  if (file.Result == 0) file.Result = result;
  return false;
}

}  // namespace

// Nothing touches the disk here. The file appears when RamFileClose is called with writeBack.
void RamFileCreate(TCvdRamFile& file, std::string_view fileName) {
  file = TCvdRamFile{};
  file.FileName = fileName;
  file.Loaded = true;
  file.Writing = true;
}

// For a writing file this is the limit, not the amount written, so that RamFileWrite and
// RamFileSeek can go past the present end.
int64_t RamFileSize(const TCvdRamFile& file) {
  if (!file.Loaded) return 0;
  return file.Writing ? kMaxRamFileSize : static_cast<int64_t>(file.Buffer.size());
}

bool RamFileRead(TCvdRamFile& file, void* dest, size_t count) {
  // The position is tested first because the unsigned subtraction would wrap when a seek has gone
  // past the block. Reads are all or nothing: at 8 of 10 bytes, a count of 3 fails and the
  // position stays 8.
  if (!file.Loaded || file.Position > file.Buffer.size() ||
      count > file.Buffer.size() - file.Position) {
    return Fail(file, kRamFileOutOfBounds);
  }
  if (count) std::memcpy(dest, file.Buffer.data() + file.Position, count);
  file.Position += count;
  return true;
}

bool RamFileWrite(TCvdRamFile& file, const void* source, size_t count) {
  // For a loaded file this is the block's own size, so its bytes can be overwritten but the file
  // cannot grow.
  const auto size = static_cast<size_t>(RamFileSize(file));
  if (!file.Loaded || file.Position > size || count > size - file.Position) {
    return Fail(file, kRamFileOutOfBounds);
  }
  const size_t end = file.Position + count;
  // A writing file's block grows with what is written; a seek beyond the
  // written bytes leaves zeros in the gap.
  if (end > file.Buffer.size()) file.Buffer.resize(end, '\0');
  if (count) std::memcpy(file.Buffer.data() + file.Position, source, count);
  file.Position = end;
  return true;
}

bool RamFileReadString(TCvdRamFile& file, std::string& s) {
  s.clear();
  uint8_t prefix[4];
  if (!RamFileRead(file, prefix, sizeof prefix)) return false;
  const uint32_t length = static_cast<uint32_t>(prefix[0]) | static_cast<uint32_t>(prefix[1]) << 8 |
                          static_cast<uint32_t>(prefix[2]) << 16 |
                          static_cast<uint32_t>(prefix[3]) << 24;
  // The length is checked against the bytes left before anything is copied. After a refusal the
  // position stands behind the four prefix bytes.
  if (length > file.Buffer.size() - file.Position) return Fail(file, kRamFileOutOfBounds);
  s.assign(file.Buffer, file.Position, length);
  file.Position += length;
  return true;
}

bool RamFileWriteString(TCvdRamFile& file, std::string_view s) {
  if (s.size() > UINT32_MAX) return Fail(file, kRamFileOutOfBounds);
  const auto length = static_cast<uint32_t>(s.size());
  // The low byte goes first, as RamFileReadString expects: 300 is written as 2C 01 00 00.
  const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  // The length goes only with its bytes, so a refused string leaves no
  // dangling prefix behind.
  const auto size = static_cast<size_t>(RamFileSize(file));
  if (!file.Loaded || file.Position > size || sizeof prefix + s.size() > size - file.Position) {
    return Fail(file, kRamFileOutOfBounds);
  }
  return RamFileWrite(file, prefix, sizeof prefix) && RamFileWrite(file, s.data(), s.size());
}

bool RamFileSeek(TCvdRamFile& file, int64_t pos) {
  // A position equal to the size is allowed and means the end. A refused seek leaves the position
  // as it was.
  if (!file.Loaded || pos < 0 || pos > RamFileSize(file)) return Fail(file, kRamFileOutOfBounds);
  file.Position = static_cast<size_t>(pos);
  return true;
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

uint8_t RamFileReadLine(TCvdRamFile& reader, std::string& line, int maxLine) {
  // Returns 0 when a line end was consumed, 1 when the line was cut at a blank, which is dropped,
  // and 2 when a piece ends without either. End of file also gives 0 with an empty line, so
  // callers test RamFileEof to tell it from a blank line.
  line.clear();
  if (RamFileEof(reader)) return 0;
  // At least one character per piece guarantees that each call moves forward.
  const size_t limit = static_cast<size_t>(std::clamp(maxLine, 1, 255));
  const std::string_view rest =
      std::string_view(reader.Buffer).substr(std::min(reader.Position, reader.Buffer.size()));
  // A line end right after a full piece still ends the line.
  const size_t scan = std::min(rest.size(), limit + 1);
  const size_t end = rest.substr(0, scan).find_first_of("\r\n");
  if (end != std::string_view::npos) {
    line.assign(rest.substr(0, end));
    size_t skip = end + 1;
    // The '\n' is looked for in the whole rest, since it may lie just beyond the scanned part.
    // "\r\n" counts as one line end.
    if (rest[end] == '\r' && skip < rest.size() && rest[skip] == '\n') ++skip;
    reader.Position += skip;
    return 0;
  }
  if (rest.size() <= limit) {
    line.assign(rest);
    reader.Position += rest.size();
    return 2;
  }
  // With a limit of 5, "hello world" gives "hello" and the next piece starts at "world".
  if (rest[limit] == ' ') {
    line.assign(rest.substr(0, limit));
    reader.Position += limit + 1;
    return 1;
  }
  const size_t blank = rest.substr(0, limit).rfind(' ');
  // With a limit of 5, "ab cdefg" is cut to "ab" and reading resumes at "cdefg". A blank at index
  // 0 does not count, as it would give an empty piece.
  if (blank != std::string_view::npos && blank > 0) {
    line.assign(rest.substr(0, blank));
    reader.Position += blank + 1;
    return 1;
  }
  line.assign(rest.substr(0, limit));
  reader.Position += limit;
  return 2;
}

bool RamFileEof(const TCvdRamFile& reader) {
  return !reader.Loaded || reader.Position >= reader.Buffer.size();
}

int32_t RamFileClose(TCvdRamFile& reader, bool writeBack) {
  int32_t result = reader.Result;
  // After an earlier failure the file on disk is left untouched and that failure is returned.
  if (writeBack && reader.Loaded && !reader.FileName.empty() && result == 0) {
    result = WriteWholeFile(reader.FileName, reader.Buffer);
  }
  // The block is released even when the save failed. A second close writes nothing, as Loaded is
  // false, and returns the same result.
  reader.Buffer.clear();
  reader.Buffer.shrink_to_fit();
  reader.Position = 0;
  reader.Loaded = false;
  reader.Writing = false;
  reader.Result = result;
  return result;
}

int32_t WriteWholeFile(std::string_view fileName, std::string_view bytes) {
  // Never truncate the old file in place: a crash or a full disk halfway
  // would leave neither the old contents nor the new.
  // A replacement whose folder sync failed is in place: the save happened.
  if (!os::FileReplace(os::NativePath(fileName), bytes.data(), static_cast<int64_t>(bytes.size()))) {
    return os::GetLastError();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Stream
// ---------------------------------------------------------------------------

int32_t TRamFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // All or nothing: asking for 100 bytes with 40 left returns 0 and records an error in the file,
  // not a short read of 40.
  return RamFileRead(file_, buffer, static_cast<size_t>(count)) ? count : 0;
}

int32_t TRamFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return RamFileWrite(file_, buffer, static_cast<size_t>(count)) ? count : 0;
}

int64_t TRamFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = static_cast<int64_t>(file_.Position);
  if (origin == TSeekOrigin::soEnd) base = GetSize();
  // A zero offset from the current position is a plain query and skips the seek, so it cannot
  // record an error. A refused seek returns the old position: from 10, an offset of -20 returns
  // 10.
  if (offset != 0 || origin != TSeekOrigin::soCurrent) RamFileSeek(file_, base + offset);
  return static_cast<int64_t>(file_.Position);
}

// The bytes really in the block, unlike RamFileSize, so soEnd lands after the last byte written.
int64_t TRamFileStream::GetSize() { return static_cast<int64_t>(file_.Buffer.size()); }

void TRamFileStream::SetSize(int64_t newSize) {
  if (!file_.Loaded || !file_.Writing || newSize < 0 || newSize > kMaxRamFileSize) {
    Fail(file_, kRamFileOutOfBounds);
    return;
  }
  file_.Buffer.resize(static_cast<size_t>(newSize), '\0');
  // Cutting below the position pulls it back to the new end; growing leaves it in place.
  file_.Position = std::min(file_.Position, file_.Buffer.size());
}

}  // namespace cvd
