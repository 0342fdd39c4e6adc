// The services context: construction and teardown, errors, the engine log
// with its generations, language drivers and the comparisons that use them.
#include "engine/foundation/session/services.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/time/date_text.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/random.h"
#include "platform/os/temp_dir.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ===== Process-wide settings =====

namespace {

// Held by both the getter and the setter below. The getter returns a copy, so no caller keeps a
// reference to the string once the lock is gone.
std::mutex driverDirectoryMutex;
std::string configuredDriverDirectory;

std::string ProgramDirectory() {
  std::string path = os::ExecutablePath();
  const size_t slash = path.rfind('/');
  // The slash itself is dropped except at the root: "/opt/app/prog" gives "/opt/app", while
  // "/prog" gives "/" and not an empty string. Empty means no directory is known, and
  // LoadLanguageDriver refuses that.
  return slash == std::string::npos ? std::string() : path.substr(0, std::max<size_t>(slash, 1));
}

// Driver names come from table files: only a plain name may become part of
// a library path.
bool IsValidDriverName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  // With neither '/' nor '.' in the set, the name cannot lead out of the driver directory: "de_1"
  // passes, "../x" does not.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::string LanguageDriverDirectory() {
  std::lock_guard guard(driverDirectoryMutex);
  return configuredDriverDirectory.empty() ? ProgramDirectory() : configuredDriverDirectory;
}

void SetLanguageDriverDirectory(std::string directory) {
  std::lock_guard guard(driverDirectoryMutex);
  configuredDriverDirectory = std::move(directory);
}

int32_t NewSessionId() {
  // 0 is refused by the lock files.
  return static_cast<int32_t>(os::RandomBelow(2147483646u)) + 1;
}

// The entry points point into the library, so they are cleared before it is unloaded. The
// comparison methods test these pointers to choose between the driver and the built-in collation.
void TCvdLanguageDriver::Release() noexcept {
  GetVersion = nullptr;
  CompareStrL = nullptr;
  CompareStrW = nullptr;
  Library.reset();
}

// ===== Construction =====

TCvdServices::TCvdServices(TCvdSessionHandle sessionHandle, const TCvdEngineParts* engine)
    : SessionHandle(sessionHandle), engine_(engine) {
  // The order matters: the sorter is built on the stack, and the variables on both.
  // LanguageFactory() reads engine_, which the initializer list has already set.
  stack_ = std::make_unique<TCvdStack>();
  sorter_ = std::make_unique<TCvdSorter>(*stack_);
  variables_ = LanguageFactory().CreateVariables(*stack_, *sorter_);
  externalCalls_ = LanguageFactory().CreateExternalCalls();
  RelistLanguageParts();
}

void TCvdServices::AttachCoder(std::unique_ptr<TCvdCoder> coder) {
  // Nothing finds the old coder while it goes.
  languageParts_.Clear();
  coder_ = std::move(coder);
  RelistLanguageParts();
}

void TCvdServices::AttachSolver(std::unique_ptr<TCvdSolver> solver) {
  // Same order as in AttachCoder: the assignment destroys the old solver, and LanguagePart must
  // not hand out a pointer to it meanwhile.
  languageParts_.Clear();
  solver_ = std::move(solver);
  RelistLanguageParts();
}

void TCvdServices::RelistLanguageParts() {
  // Starting from an empty list lets this run after each attachment without listing a part twice.
  // The coder and the solver are null until they are attached, hence the tests.
  languageParts_.Clear();
  if (variables_) variables_->ListParts(languageParts_);
  if (externalCalls_) externalCalls_->ListParts(languageParts_);
  if (coder_) coder_->ListParts(languageParts_);
  if (solver_) solver_->ListParts(languageParts_);
}

TCvdLanguageFactory& TCvdServices::LanguageFactory() const noexcept {
  TCvdLanguageFactory* factory = FindEnginePart<TCvdLanguageFactory>(engine_);
  return factory != nullptr ? *factory : NullLanguageFactory();
}

// SetLogLevel(0) writes a closing line and may throw; an exception leaving a destructor would end
// the program, so it is caught here. The parts list is cleared before the objects it refers to are
// freed, and those go in reverse order of creation because the later ones use the earlier ones.
TCvdServices::~TCvdServices() {
  databaseFileSystem_.reset();
  directoryFileSystem_.reset();
  try {
    SetLogLevel(0);
  } catch (...) {
    // The closing line could not be written; the file is closed regardless.
  }
  CloseLog();
  // The session's open text files close with it.
  texts_.reset();
  languageParts_.Clear();
  solver_.reset();
  coder_.reset();
  externalCalls_.reset();
  variables_.reset();
  sorter_.reset();
  stack_.reset();
}

// The pointer is not owned. Adding a watch that is already listed changes nothing, so it is still
// told once.
void TCvdServices::AddWriteWatch(ICvdWriteWatch* watch) {
  if (std::find(writeWatches_.begin(), writeWatches_.end(), watch) == writeWatches_.end())
    writeWatches_.push_back(watch);
}

// Does nothing for a watch that is not listed, for example one that has already been told.
void TCvdServices::RemoveWriteWatch(ICvdWriteWatch* watch) noexcept {
  std::erase(writeWatches_, watch);
}

void TCvdServices::TellWriteWatches() {
  // A watch that is told reads, and may write (a plan that makes an
  // index): the list is emptied first, so nothing is told twice.
  std::vector<ICvdWriteWatch*> watches;
  // A watch added while the others are being told lands in the now empty member list and waits for
  // the next write.
  watches.swap(writeWatches_);
  for (ICvdWriteWatch* watch : watches) watch->BeforeWrite();
}

void TCvdServices::SetTempPath(std::string_view path) {
  if (path.empty()) {
    const std::string dir = os::PrivateTempDirectory();
    // Without a safe private directory there is no temporary path; writing
    // temporary or log files then fails instead of going somewhere shared.
    // The whole path: a cut one would name some other directory.
    tempPath_ = dir.empty() ? std::string() : os::EngineName(dir);
  } else {
    tempPath_ = path;
  }
  // LogFileName appends its name directly, so the path must end in a separator: "D:\work" becomes
  // "D:\work\". An empty path stays empty, because SetLogLevel takes that to mean there is no
  // place for a log.
  if (!tempPath_.empty() && tempPath_.back() != '\\') tempPath_ += '\\';
}

void TCvdServices::SetDatabaseFileSystem(ThvFileSystemRef fileSystem) {
  // The assignment gives a file system held before back through its deleter.
  databaseFileSystem_ = std::move(fileSystem);
}

void TCvdServices::SetDirectoryFileSystem(std::unique_ptr<ThvFileSystem> fileSystem) {
  directoryFileSystem_ = std::move(fileSystem);
}

// The caller does not own the result, which is null until the matching setter has supplied a file
// system.
ThvFileSystem* TCvdServices::FileSystemForPath(std::string_view path) const {
  return ExcludeTrailingPathDelimiter(path).empty() ? databaseFileSystem_.get() : osFileSystem_;
}

// ===== Errors =====

void TCvdServices::ClearError() {
  errorState_ = 0;
  errorCode_ = 0;
  errorText_.clear();
  errorContext_.clear();
  errorPosition_ = 0;
}

void TCvdServices::SetError(int code, std::string_view text) {
  if (code == kErrorAlreadyRecorded) return;
  // Kept negated: code 3 is stored as -3. A value below zero is the test for a kept error in
  // GetErrorMessage, SetErrorWithContext and RecordIn.
  errorCode_ = static_cast<int16_t>(-code);
  errorText_ = text;
  // Set before the log line is written: GetErrorMessage reads the new error, and the error stays
  // kept if the write throws. Going back to 1 also lets SetErrorWithContext add a context to this
  // error.
  errorState_ = 1;
  // "Record not found" is a normal outcome, not worth a log line.
  if (code != kErrRecordNotFound && logLevel_ >= 2) {
    WriteLogLine(2, "Error " + std::to_string(code), GetErrorMessage());
  }
}

void TCvdServices::SetErrorWithContext(int code, std::string_view text, uint16_t position,
                                       std::string_view context, bool force) {
  // Without force there are three cases. In state 0 the error is recorded, which makes the state
  // 1, and the context follows. In state 1 the earlier error stays and only gains the context. In
  // state 2 nothing changes. With force, both error and context are replaced.
  if ((force || errorState_ == 0) && code != kErrorAlreadyRecorded) SetError(code, text);
  if (!force && errorState_ == 2) return;
  errorContext_ = context;
  // One character replaces one, so offsets into the context stay valid.
  std::replace(errorContext_.begin(), errorContext_.end(), '\t', ' ');
  errorPosition_ = position;
  errorState_ = 2;
  // The language's error object must show the error the session keeps,
  // which is the earlier one when this call did not replace it.
  if (solver_ && errorCode_ < 0) {
    solver_->SetErrorObject(static_cast<uint16_t>(-errorCode_),
                            std::string_view(errorText_).substr(0, 255));
  }
}

std::string TCvdServices::GetErrorMessage() const {
  if (errorCode_ >= 0) return {};
  return FormatEngineMessage(-errorCode_, errorText_);
}

// ===== Engine log =====

std::string TCvdServices::LogFileName(int generation) const {
  char name[64];
  // With SessionId 7, generation 1 is "CvdLog7_01.txt". Rotation finds the older files by the same
  // number, so SessionId must be set before the log is opened.
  std::snprintf(name, sizeof name, "CvdLog%d_%.2d.txt", SessionId, generation);
  return tempPath_ + name;
}

// Three cases: a closed log with a positive level is opened, an open one with a level of 0 or less
// is closed, and anything else only changes the level. Asking a closed log for level 0 ends in the
// last case and leaves it closed.
int16_t TCvdServices::SetLogLevel(int level) {
  if (logLevel_ == 0 && level > 0) {
    constexpr int kGenerations = 5;
    if (!tempPath_.empty()) {
      // Rotation: 5 goes, 4..1 move up one; a failing move is ignored.
      os::FileDelete(os::NativePath(LogFileName(kGenerations)));
      // Runs from the oldest down, so each target name has just been vacated: 4 to 5, then 3 to 4.
      // Going upwards would move 1 onto 2 before 2 had been saved.
      for (int n = kGenerations - 1; n >= 1; --n) {
        const std::string from = os::NativePath(LogFileName(n));
        if (os::PathExists(from)) os::FileRename(from, os::NativePath(LogFileName(n + 1)));
      }
      // Created new, so that a link planted under the name is not followed.
      const std::string current = os::NativePath(LogFileName(1));
      // Generation 1 is still there if its move failed, and CreateNew does not accept an existing
      // file.
      os::FileDelete(current);
      logFile_ = os::FileCreate(current, os::kDenyWrite, os::TCreateDisposition::CreateNew, 0600);
    }
    // Also reached with an empty temporary path, since the handle then was never set. The level is
    // still 0 here, so SetError does not try to log.
    if (logFile_ == os::kInvalidHandle) {
      SetError(kErrWriteFailed, LogFileName(1));
      return -kErrWriteFailed;
    }
    logSize_ = 0;
    logLevel_ = static_cast<int16_t>(std::min(level, 4));
    WriteLogLine(1, "Services", "CorvoDB log file opened");
    return 0;
  }
  if (logLevel_ > 0 && level <= 0) {
    try {
      WriteLogLine(1, "Services", "CorvoDB log file closed");
    } catch (...) {
      // The log ends up closed even when its last line fails, and the caller still learns of the
      // failure.
      CloseLog();
      throw;
    }
    CloseLog();
    return 0;
  }
  logLevel_ = static_cast<int16_t>(std::clamp(level, 0, 4));
  return 0;
}

// May be called again on a closed log, as the destructor does after SetLogLevel(0).
void TCvdServices::CloseLog() {
  if (logFile_ != os::kInvalidHandle) os::FileClose(logFile_);
  logFile_ = os::kInvalidHandle;
  logLevel_ = 0;
}

void TCvdServices::WriteLog(int level, std::u16string_view channel, std::u16string_view text) {
  // The level is tested before the texts are converted, so a dropped line costs no conversion.
  if (logLevel_ > 0 && logLevel_ >= level) {
    WriteLogLine(level, os::WideToAnsi(channel), os::WideToAnsi(text));
  }
}

namespace {

void AppendRightJustified(std::string& line, std::string_view text, size_t width) {
  // Longer text is not cut; it pushes the rest of the line to the right. With width 2, "1" becomes
  // " 1".
  if (text.size() < width) line.append(width - text.size(), ' ');
  line += text;
}

}  // namespace

void TCvdServices::WriteLogLine(int level, std::string_view channel, std::string_view text) {
  // Only the handle is tested here, so callers must compare the level themselves, as WriteLog and
  // SetError do.
  if (logFile_ == os::kInvalidHandle) return;
  TCvdTimeStamp now;
  CurrentTimeStamp(now);
  std::string stamp;
  TimeStampToLocaleStr(now, stamp);
  std::string line;
  AppendRightJustified(line, stamp, 12);
  AppendRightJustified(line, std::to_string(level), 2);
  AppendRightJustified(line, channel, 20);
  line += text;
  line += "\r\n";
  // Unbuffered: each line reaches the file as it is written.
  const auto count = static_cast<int32_t>(line.size());
  // logSize_ is the offset to write at and grows only after a complete write. After a failed one,
  // the next line starts at the same offset, over whatever part was written.
  if (os::FileWrite(logFile_, line.data(), logSize_, count) != count) {
    const int32_t code = os::GetLastError();
    throw EhvInOutError("I/O error " + std::to_string(code), code);
  }
  logSize_ += count;
}

// ===== Language driver =====

int16_t TCvdServices::LoadLanguageDriver(std::string_view name, TCvdLanguageDriver& driver) {
  // Gives the refused name to the solver, if one is attached, as the argument of its error, and
  // passes the code through.
  auto refuse = [&](int16_t code) {
    if (solver_) solver_->SetErrorArgument(os::AnsiToWide(name));
    return code;
  };
  if (name == driverName_) return 0;
  if (driverName_ != "*") return refuse(-147);
  if (name.empty()) {
    driverName_.clear();
    return 0;
  }
  // Reached only while the name is "*", so a refusal because another driver is fixed leaves the
  // loaded one alone.
  driver.Release();
  if (!IsValidDriverName(name)) return refuse(-138);
  std::string path = LanguageDriverDirectory();
  // Without a program directory there is no trusted place to load from; an
  // empty one must not become the file system's root.
  if (path.empty() || path[0] != '/') return refuse(-138);
  if (path.back() != '/') path += '/';
  path += kDriverFilePrefix;
  path += name;
  // The library stays in this local until all checks have passed. Each failing return below
  // unloads it and leaves the driver empty.
  auto library = os::TDynamicLibrary::Load(path);
  if (!library) return -kErrLanguageDriver;
  auto getVersion = reinterpret_cast<TDriverGetVersion>(library->Symbol("GetVersion"));
  auto compareL = reinterpret_cast<TDriverCompareStrL>(library->Symbol("CompareStrL"));
  auto compareW = reinterpret_cast<TDriverCompareStrW>(library->Symbol("CompareStrW"));
  if (!getVersion || !compareL || !compareW) return -kErrLanguageDriver;
  if (getVersion() < kMinDriverVersion) return refuse(-138);
  // A driver that cannot compare on this system answers below -1.
  if (compareL("a", "b", 1, 1, 0) < -1 || compareW(u"a", u"b", 1, 1, 0) < -1)
    return -kErrLanguageDriverUnsupported;
  driver.Library = std::move(library);
  driver.GetVersion = getVersion;
  driver.CompareStrL = compareL;
  driver.CompareStrW = compareW;
  return 0;
}

int16_t TCvdServices::SetLanguageDriver(std::string_view name) {
  const int16_t result = LoadLanguageDriver(name, driver_);
  // The name changes only on success, so after a failed load it is still "*" and another driver
  // can be tried.
  if (result == 0) driverName_ = name;
  return result;
}

int16_t TCvdServices::CheckLanguageDriver(std::string_view name) {
  // The probe unloads its library when it goes out of scope; the session's own driver_ is not
  // touched.
  TCvdLanguageDriver probe;
  return LoadLanguageDriver(name, probe);
}

void TCvdServices::UnloadLanguageDriver() {
  driver_.Release();
  driverName_ = "*";
}

int TCvdServices::CompareBuffers(const char* p1, const char* p2, int len1, int len2,
                                 int flags) const {
  // A driver receives only the two lowest flag bits, so 7 arrives as 3; the built-in comparison
  // gets the flags whole.
  if (driver_.CompareStrL) return driver_.CompareStrL(p1, p2, len1, len2, flags & 3);
  return CompareWithPattern(p1, p2, len1, len2, static_cast<TCvdCompareOptions>(flags));
}

int TCvdServices::CompareShortStrings(std::string_view s1, std::string_view s2, int flags) const {
  return CompareBuffers(s1.data(), s2.data(), static_cast<int>(s1.size()),
                        static_cast<int>(s2.size()), flags);
}

int TCvdServices::CompareWideBuffers(const char16_t* p1, const char16_t* p2, int len1, int len2,
                                     int flags) const {
  if (driver_.CompareStrW) return driver_.CompareStrW(p1, p2, len1, len2, flags & 3);
  return CompareWithPatternW(p1, p2, len1, len2, static_cast<TCvdCompareOptions>(flags));
}

int TCvdServices::CompareWideStrings(std::u16string_view s1, std::u16string_view s2,
                                     int flags) const {
  return CompareWideBuffers(s1.data(), s2.data(), static_cast<int>(s1.size()),
                            static_cast<int>(s2.size()), flags);
}

std::string TCvdServices::HighestString(int count) {
  // A negative count gives an empty string; cast to size_t unchecked, it would ask for an enormous
  // one.
  return std::string(static_cast<size_t>(std::max(count, 0)), '\x7F');
}

std::u16string TCvdServices::HighestWideString(int count) {
  return std::u16string(static_cast<size_t>(std::max(count, 0)), u'\x7F');
}

TCvdSessionTexts* TCvdServices::Texts() {
  // The flag, not the pointer, records that the factory was asked, so a null answer is kept and
  // not asked for again.
  if (!textsMade_) {
    textsMade_ = true;
    texts_ = LanguageFactory().CreateSessionTexts();
  }
  return texts_.get();
}

void TCvdServices::SetTexts(std::unique_ptr<TCvdSessionTexts> texts) {
  // Also set for null texts: Texts() then returns null and does not turn to the factory.
  textsMade_ = true;
  texts_ = std::move(texts);
}

TCvdRamText& TCvdServices::RamText() {
  TCvdSessionTexts* texts = Texts();
  return texts != nullptr ? texts->RamText() : LanguageFactory().RamText();
}

void TCvdServices::BoundWaits(uint32_t limitMs) {
  // Start and limit share one atomic value, so another thread never pairs a new start with an old
  // limit. Started at tick 1000 with limit 500, the upper half holds 1000 and the lower 500. A
  // real bound has a nonzero lower half, which leaves 0 free to mean none.
  waitBound_ = limitMs == 0 ? 0 : (uint64_t{os::TickCount()} << 32) | limitMs;
}

uint32_t TCvdServices::WaitLeft() const {
  // Loaded once, so both halves belong to the same bound.
  const uint64_t bound = waitBound_.load();
  if (bound == 0) return UINT32_MAX;
  const auto limit = static_cast<uint32_t>(bound);
  const uint32_t spent = os::TicksSince(static_cast<uint32_t>(bound >> 32), os::TickCount());
  // For start 1000 and limit 500, tick 1200 leaves 300 and tick 1600 leaves 0. Without the
  // comparison the unsigned subtraction would wrap to a huge wait.
  return spent >= limit ? 0 : limit - spent;
}

}  // namespace cvd
