// The rotating log: line styles, finding the numbered files, deleting the
// oldest, renumbering after 9999, and opening the next file.
#include "engine/foundation/session/rotating_log.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/time/date_text.h"
#include "platform/os/directory.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/temp_dir.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr int kNumberDigits = 4;
constexpr int kHighestNumber = 9999;

// Every name is three characters wide, blanks included, so the time stamps of mode 0 lines start
// in the same column. A level outside 0..4 gets blanks.
std::string_view LevelName(int level) {
  static constexpr std::string_view kNames[] = {"   ", "ERR", "War", "   ", "   "};
  return level >= 0 && level <= 4 ? kNames[level] : kNames[0];
}

// Pads with zeros to four digits, 7 becoming "0007". A number above 9999 would come out longer and
// no longer match in ListLogFiles, hence the renumbering in OpenNextLogFile.
std::string NumberText(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%.4d", number);
  return text;
}

struct TLogFile {
  int Number;
  std::string Name;  // engine name, as found
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpCaseChar(static_cast<unsigned char>(x)) ==
                  UpCaseChar(static_cast<unsigned char>(y));
         });
}

// The existing log files of the template in number order.
std::vector<TLogFile> ListLogFiles(const std::string& dir, const std::string& base,
                                   const std::string& ext) {
  std::vector<TLogFile> files;
  std::vector<os::TDirEntry> entries;
  // A folder that cannot be listed counts as one without log files, so numbering starts at 1.
  if (!os::ListDirectory(dir.empty() ? std::string(".") : os::NativePath(dir), entries)) {
    return files;
  }
  for (const os::TDirEntry& entry : entries) {
    if (entry.IsDirectory) continue;
    const std::string name = os::Utf8ToAnsi(entry.Name);
    // The exact length is tested first, which keeps the substr calls below in range. With base
    // "hv" and extension ".log" only names of 2 + 4 + 4 = 10 characters go on.
    if (name.size() != base.size() + kNumberDigits + ext.size()) continue;
    if (!SameIgnoringCase(std::string_view(name).substr(0, base.size()), base)) continue;
    if (!SameIgnoringCase(std::string_view(name).substr(name.size() - ext.size()), ext)) continue;
    const std::string_view digits = std::string_view(name).substr(base.size(), kNumberDigits);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Four decimal digits are certain here, so stoi can neither throw nor overflow. 0000 is passed
    // over because numbering starts at 1.
    const int number = std::stoi(std::string(digits));
    if (number > 0) files.push_back({number, name});
  }
  // OpenNextLogFile relies on this order: it drops files from the front as the oldest and takes
  // the highest number from the back.
  std::sort(files.begin(), files.end(),
            [](const TLogFile& a, const TLogFile& b) { return a.Number < b.Number; });
  return files;
}

[[noreturn]] void RaiseCannotCreate(const std::string& fileName) {
  throw EhvOSError("Cannot create log file \"" + fileName + "\"", os::GetLastError());
}

void AppendTwoDigits(std::string& s, int value, int digits = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "%.*d", digits, value);
  s += text;
}

// Fixed width and independent of the locale, for example "2024-03-07 09:05:02.045".
std::string FixedTimeText(const TCvdTimeStamp& ts) {
  int year, month, day;
  DecodeDate(ts.Date, year, month, day);
  std::string s;
  AppendTwoDigits(s, year, 4);
  s += '-';
  AppendTwoDigits(s, month);
  s += '-';
  AppendTwoDigits(s, day);
  s += ' ';
  AppendTwoDigits(s, TimeStampHour(ts));
  s += ':';
  AppendTwoDigits(s, TimeStampMinute(ts));
  s += ':';
  AppendTwoDigits(s, TimeStampSecond(ts));
  s += '.';
  AppendTwoDigits(s, TimeStampMillisecond(ts), 3);
  return s;
}

}  // namespace

bool SetupLogRecord(ThvLogRecord& log, std::string_view baseName, uint8_t mode, int16_t maxLevel,
                    uint32_t maxSize, int16_t maxCount) {
  // Tested before anything changes: on failure the record keeps its old settings and its open
  // file.
  const std::string dir = os::PrivateTempDirectory();
  if (dir.empty()) return false;
  CloseLogFile(log);
  log.FileTemplate = IncludeTrailingPathDelimiter(os::EngineName(dir));
  log.FileTemplate += baseName;
  log.Mode = mode;
  log.MaxLevel = maxLevel;
  log.MaxSize = maxSize;
  // The first line finds the size reached and opens the first file.
  log.CurrentSize = maxSize;
  log.MaxCount = std::max<int16_t>(maxCount, 1);
  return true;
}

// The number goes between base and extension: template "hv.log" with "0007" gives "hv0007.log".
// LogFileNumber takes it out again.
std::string LogFileName(const ThvLogRecord& log, std::string_view number) {
  std::string dir, base, ext;
  SplitFileName(log.FileTemplate, dir, base, ext);
  return dir + base + std::string(number) + ext;
}

std::string LogFileNumber(std::string_view fileName) {
  std::string dir, base, ext;
  SplitFileName(fileName, dir, base, ext);
  // A base of four characters or fewer comes back whole, and the result is not checked for digits.
  return base.size() <= kNumberDigits ? base : base.substr(base.size() - kNumberDigits);
}

// Resetting the handle makes a second call harmless and tells WriteLogLine to open a file before
// it writes.
void CloseLogFile(ThvLogRecord& log) {
  if (log.Handle != os::kInvalidHandle) os::FileClose(log.Handle);
  log.Handle = os::kInvalidHandle;
}

void OpenNextLogFile(ThvLogRecord& log) {
  // Our own open file would refuse its deletion.
  CloseLogFile(log);
  std::string dir, base, ext;
  SplitFileName(log.FileTemplate, dir, base, ext);
  std::vector<TLogFile> files = ListLogFiles(dir, base, ext);

  // Keep at most MaxCount - 1 old files; failing deletes are ignored.
  const int keep = std::max<int>(log.MaxCount, 1) - 1;
  // With MaxCount 3, keep is 2: of files 5, 6, 7 and 8 the first two are deleted, and the new file
  // becomes 9. A file whose deletion fails leaves this list but is found again at the next
  // rotation.
  if (static_cast<int>(files.size()) > keep) {
    const size_t drop = files.size() - static_cast<size_t>(keep);
    for (size_t i = drop; i-- > 0;) os::FileDelete(os::NativePath(dir + files[i].Name));
    files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(drop));
  }

  // With MaxCount 1 no old file is kept, so the list is empty here and the number is 1 each time.
  int next = files.empty() ? 1 : files.back().Number + 1;
  if (next > kHighestNumber) {
    // Going up from the lowest number matters: each file moves to a number that the files before
    // it have already left. Files 9998 and 9999 become 0001 and 0002, and the new file gets 0003.
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string target = LogFileName(log, NumberText(static_cast<int>(i) + 1));
      os::FileRename(os::NativePath(dir + files[i].Name), os::NativePath(target));
    }
    next = static_cast<int>(files.size()) + 1;
  }

  const std::string fileName = LogFileName(log, NumberText(next));
  const std::string path = os::NativePath(fileName);
  // Replace an existing file by a new one rather than open it: a link
  // planted under the name must not be followed.
  os::FileDelete(path);
  // CreateNew fails if the name still exists, so a failed deletion above ends in the exception
  // instead of an old file being reused. Mode 0600 limits the file to its owner.
  os::THandle handle = os::FileCreate(path, os::kDenyAll, os::TCreateDisposition::CreateNew, 0600);
  if (handle == os::kInvalidHandle) RaiseCannotCreate(fileName);
  os::FileClose(handle);
  // The creating handle denied all sharing; this one denies only writing, so others can read the
  // log while it is in use.
  handle = os::FileOpen(path, os::kAccessRead | os::kAccessWrite, os::kDenyWrite);
  if (handle == os::kInvalidHandle) RaiseCannotCreate(fileName);
  log.Handle = handle;
  // CurrentSize is also the offset of the next write, so it must return to 0 with each new file.
  log.CurrentSize = 0;
}

void WriteLogLine(ThvLogRecord& log, int level, std::u16string_view channel,
                  std::u16string_view message) {
  // Lines above MaxLevel are dropped before any file is opened or rotated.
  if (level > log.MaxLevel) return;
  TCvdTimeStamp now;
  CurrentTimeStamp(now);
  std::string line;
  if (log.Mode == 0) {
    line = LevelName(level);
    line += ' ';
    line += FixedTimeText(now);
    line += ' ';
    line += os::WideToAnsi(message);
  } else if (log.Mode == 1) {
    // Channel appears only in this style. The line is put together in wide characters and
    // converted once at the end.
    std::string stamp;
    TimeStampToLocaleStr(now, stamp);
    std::u16string wide = os::AnsiToWide(stamp);
    wide += u';';
    wide += os::AnsiToWide(std::to_string(level));
    wide += u';';
    wide += channel;
    wide += u';';
    wide += message;
    line = os::WideToAnsi(wide);
  } else {
    return;
  }
  line += "\r\n";

  // The size is tested before the line is added, so a file may pass MaxSize by its last line: at
  // MaxSize 100 and CurrentSize 90, a 40-byte line still goes in, and the next one opens a new
  // file. If opening throws, the handle stays invalid and the next line tries again.
  if (log.CurrentSize >= log.MaxSize || log.Handle == os::kInvalidHandle) {
    CloseLogFile(log);
    OpenNextLogFile(log);
  }
  const auto count = static_cast<int32_t>(line.size());
  // A short write counts as a failure too. CurrentSize then stays as it was, so the next line is
  // written at the same offset, over the partial one.
  if (os::FileWrite(log.Handle, line.data(), log.CurrentSize, count) != count) {
    const int32_t code = os::GetLastError();
    throw EhvInOutError("I/O error " + std::to_string(code), code);
  }
  log.CurrentSize += static_cast<uint32_t>(count);
}

}  // namespace cvd
