// The RAM-file reader: whole-file load and write through the OS layer, and
// the cutting of lines into pieces.
#include "engine/foundation/files/ram_file.h"

#include <algorithm>

#include "platform/os/file.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"

namespace cvd {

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
    reader.Result = 1;
  } else {
    reader.Buffer.resize(static_cast<size_t>(size));
    int64_t done = 0;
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
    reader.Buffer.resize(static_cast<size_t>(done));
    reader.Loaded = reader.Result == 0;
  }
  os::FileClose(handle);
  if (!reader.Loaded) reader.Buffer.clear();
}

uint8_t RamFileReadLine(TCvdRamFile& reader, std::string& line, int maxLine) {
  line.clear();
  if (RamFileEof(reader)) return 0;
  const size_t limit = static_cast<size_t>(std::clamp(maxLine, 1, 255));
  const std::string_view rest = std::string_view(reader.Buffer).substr(reader.Position);
  // A line end right after a full piece still ends the line.
  const size_t scan = std::min(rest.size(), limit + 1);
  const size_t end = rest.substr(0, scan).find_first_of("\r\n");
  if (end != std::string_view::npos) {
    line.assign(rest.substr(0, end));
    size_t skip = end + 1;
    if (rest[end] == '\r' && skip < rest.size() && rest[skip] == '\n') ++skip;
    reader.Position += skip;
    return 0;
  }
  if (rest.size() <= limit) {
    line.assign(rest);
    reader.Position += rest.size();
    return 2;
  }
  if (rest[limit] == ' ') {
    line.assign(rest.substr(0, limit));
    reader.Position += limit + 1;
    return 1;
  }
  const size_t blank = rest.substr(0, limit).rfind(' ');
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
  int32_t result = 0;
  if (writeBack && reader.Loaded && !reader.FileName.empty()) {
    result = WriteWholeFile(reader.FileName, reader.Buffer);
  }
  reader.Buffer.clear();
  reader.Buffer.shrink_to_fit();
  reader.Position = 0;
  reader.Loaded = false;
  return result;
}

int32_t WriteWholeFile(std::string_view fileName, std::string_view bytes) {
  const os::THandle handle = os::FileCreate(os::NativePath(fileName), os::kDenyWrite,
                                            os::TCreateDisposition::CreateAlways);
  if (handle == os::kInvalidHandle) return os::GetLastError();
  int32_t result = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    const auto count = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1 << 30));
    if (os::FileWrite(handle, bytes.data() + done, static_cast<int64_t>(done), count) != count) {
      result = os::GetLastError();
      break;
    }
    done += static_cast<size_t>(count);
  }
  if (!os::FileClose(handle) && result == 0) result = os::GetLastError();
  return result;
}

}  // namespace cvd
