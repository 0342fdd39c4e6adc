// The rotating log: numbered log files beside a template name, each limited
// in size, of which only the newest few are kept. The page manager writes
// its lines to one when it is given one.
//
// Files: directory of FileTemplate + its base name + four digits (0001..9999)
// + its extension. A new file is started when the current one has reached
// MaxSize; the oldest files go so that MaxCount remain, the new one
// included. Lines are never split, so a file may exceed MaxSize by its last
// line.
//
// Thread-safety: none; a record is written by one thread at a time (its
// owner's lock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/file.h"

namespace cvd {

struct ThvLogRecord {
  std::string FileTemplate;  // engine name, e.g. "<dir>\PageManager.log"
  os::THandle Handle = os::kInvalidHandle;
  // 0: "<level name> <yyyy-mm-dd hh:nn:ss.zzz> <message>"
  // 1: "<locale date-time>;<level>;<channel>;<message>"
  // anything else: nothing is written.
  uint8_t Mode = 0;
  int16_t MaxLevel = 0;      // lines above it are dropped
  uint32_t MaxSize = 0;      // bytes at which the next file starts
  uint32_t CurrentSize = 0;  // bytes in the current file
  int16_t MaxCount = 1;      // files kept, the current one included
};

// Sets Log up with its files named after BaseName (for example
// "PageManager.log") in the private per-user directory; the first line
// written opens the first file. False when the directory is not available.
bool SetupLogRecord(ThvLogRecord& log, std::string_view baseName, uint8_t mode, int16_t maxLevel,
                    uint32_t maxSize, int16_t maxCount);

// Writes one line of Message (already formatted; no format characters are
// interpreted) unless Level is above MaxLevel. Starts the next file first
// when CurrentSize has reached MaxSize. Throws EhvOSError "Cannot create log
// file "<name>"" when that file cannot be made (the line is not written) and
// EhvInOutError when the line cannot be written.
void WriteLogLine(ThvLogRecord& log, int level, std::u16string_view channel,
                  std::u16string_view message);

void CloseLogFile(ThvLogRecord& log);

// Deletes the oldest files so that at most MaxCount - 1 remain, and creates
// the file with the next number (after 9999 the files kept are renumbered
// from 0001). Created new (no link followed, mode 0600) and kept open with
// others allowed to read but not to write. Throws as WriteLogLine does.
void OpenNextLogFile(ThvLogRecord& log);

// The file name for a number text ("0007").
std::string LogFileName(const ThvLogRecord& log, std::string_view number);
// The last four characters before the extension.
std::string LogFileNumber(std::string_view fileName);

}  // namespace cvd
