// TCvdServices: one session's context for everything that is not a table.
//
// It keeps the session's last error and turns it into the catalogue message,
// writes the session's engine log, knows the session's temporary and
// database directories, holds the file systems through which tables are
// opened, loads the optional language driver that replaces the built-in
// collation, and owns the session's work objects of the engine language.
//
// Error state (ErrorState):
//   0 none        ClearError
//   1 kept        SetError, SetErrorWithContext without a kept context
//   2 with source context   SetErrorWithContext
// The kept error lives until ClearError; SetError replaces it,
// SetErrorWithContext without Force keeps an error already there.
//
// Collation (DriverName):
//   "*"     nothing fixed yet (start, UnloadLanguageDriver)
//   ""      the built-in collation is fixed (a table without driver opened)
//   name    the driver library "CvdLDr60.<name>" is loaded and fixed
// Once fixed, any other driver name is refused with 147 until unloaded.
//
// Engine log: TempPath + "CvdLog<SessionId>_<01..05>.txt", generation 01
// the current one; opening rotates the older ones. Files are created new
// (no link followed) with mode 0600.
//
// Thread-safety: none. A services object belongs to one session and is used
// by the thread that runs that session's calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_result.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/file_confinement.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/text/collation.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/file.h"

namespace cvd {

// Asked for a table's password after an open failed with error 38: session
// handle, table name (zero-terminated), a buffer of 256 UTF-16 units for the
// password. 0 to try again.
using TCvdPasswordCallback = int32_t (*)(uint16_t sessionHandle, const char* tableName,
                                         char16_t* passwordBuffer);

// A file system held through the page manager's registry: the deleter gives
// the reference back.
using ThvFileSystemRef = std::unique_ptr<ThvFileSystem, std::function<void(ThvFileSystem*)>>;

// The exports of a language driver.
using TDriverGetVersion = int32_t (*)();
using TDriverCompareStrL = int32_t (*)(const char* p1, const char* p2, int32_t len1, int32_t len2,
                                       int32_t flags);
using TDriverCompareStrW = int32_t (*)(const char16_t* p1, const char16_t* p2, int32_t len1,
                                       int32_t len2, int32_t flags);

struct TCvdLanguageDriver {
  std::unique_ptr<os::TDynamicLibrary> Library;
  TDriverGetVersion GetVersion = nullptr;
  TDriverCompareStrL CompareStrL = nullptr;
  TDriverCompareStrW CompareStrW = nullptr;

  // Library none, entry points cleared.
  void Release() noexcept;
};

inline constexpr int32_t kMinDriverVersion = 600;
inline constexpr std::string_view kDriverFilePrefix = "CvdLDr60.";

// The directory that language drivers are loaded from (native, absolute):
// the program's own directory unless one was configured. Drivers are never
// loaded from a database's directory: databases come from outside.
std::string LanguageDriverDirectory();
// Empty restores the program's own directory.
void SetLanguageDriverDirectory(std::string directory);

// A new session identity: 1..2147483646 from the OS random source.
int32_t NewSessionId();

// What the session offers the layers below it (relations by handle, read
// sets, user break, ...). The storage layer declares the operations in its
// TCvdSessionContext; here it is only the slot that the session fills.
class TCvdSessionSeam {
 public:
  virtual ~TCvdSessionSeam() = default;
  // True for the storage layer's session context. Storage finds its
  // context on every column read, so it asks this flag rather than the
  // run-time type.
  bool IsStorageContext() const noexcept { return storageContext_; }

 protected:
  bool storageContext_ = false;
};

// Told before its session begins a write to a table (see TCvdServices::
// BeforeWrite).
class ICvdWriteWatch {
 public:
  virtual ~ICvdWriteWatch() = default;
  virtual void BeforeWrite() = 0;
};

class TCvdServices {
 public:
  // Defaults: separator ',', DriverName "*", case-sensitive comparisons,
  // blob blocks of 512 and index pages of 4096 bytes, no error, no log.
  // Creates Stack, Sorter, Variables and ExternalCalls through the engine's
  // language factory. Engine (not owned, outlives the services) is the
  // engine the session belongs to; nullptr for the tests of the lower layers,
  // which then find nothing registered (the null language factory).
  explicit TCvdServices(TCvdSessionHandle sessionHandle, const TCvdEngineParts* engine = nullptr);
  // Frees the file systems, closes the log, then frees the language's
  // objects, Sorter and Stack.
  ~TCvdServices();
  TCvdServices(const TCvdServices&) = delete;
  TCvdServices& operator=(const TCvdServices&) = delete;

  // ---- plain settings ----
  TCvdSessionHandle SessionHandle;
  bool CaseSensitiveNames = false;
  bool CaretOption = false;
  char Separator = ',';
  int32_t SessionId = 0;
  std::string SessionName;  // at most 40 characters
  bool NamePrefixOption = false;
  // Column assignments of compiled modules may write to relations outside
  // their database context.
  bool OtherContextRelations = false;
  int32_t LockWaitTimeout = 0;
  TCvdPasswordCallback PasswordCallback = nullptr;
  int32_t BlobBlockSize = 512;
  int32_t IndexPageSize = 4096;
  TCvdCompareOptions CompareOptions = kCompareCaseSensitive;
  // The memory one sort of SQL (ORDER BY and the grouping that sorts) or
  // one result held to be stored again in ORDER BY order (DISTINCT,
  // grouping, set operations) keeps; beyond it the rest goes to a temporary
  // file.
  std::size_t SortMemoryBytes = std::size_t{64} << 20;

  // ---- readers whose rows are still being made ----
  // A query result handed out while its plan still runs watches its
  // session's writes: the first write to any table makes it take its
  // remaining rows before the write changes what they would be. A watch
  // is told once; it is dropped before it is told.
  void AddWriteWatch(ICvdWriteWatch* watch);
  void RemoveWriteWatch(ICvdWriteWatch* watch) noexcept;
  // Every table write bracket begins here; nearly free without a watch.
  void BeforeWrite() {
    if (!writeWatches_.empty()) TellWriteWatches();
  }

  // ---- the language's texts ----
  // The session's text files and in-memory text, made by the language
  // factory at their first use; null when the language keeps none per
  // session. SetTexts gives the session texts of the caller's making.
  TCvdSessionTexts* Texts();
  void SetTexts(std::unique_ptr<TCvdSessionTexts> texts);
  // The session's in-memory text (the factory's when the session has none).
  TCvdRamText& RamText();

  // ---- waits ----
  // A bound on all the table waits the session makes from now on, LimitMs
  // in sum (0 lifts it): a server sets one per request, so that the reply
  // comes before its client gives up. Any thread may ask what is left (the
  // unlock thread's waits count against it too).
  void BoundWaits(uint32_t limitMs);
  // The milliseconds left of the bound; UINT32_MAX without one.
  uint32_t WaitLeft() const;

  // ---- directories and file systems ----
  const std::string& TempPath() const { return tempPath_; }
  // Path, or when empty the private per-user temporary directory (at most
  // 260 characters); a trailing "\" is added when missing.
  void SetTempPath(std::string_view path);
  // Set for a session that serves a remote client: its statements' file
  // names stay below the server's root (file_confinement.h). Null for a
  // local session.
  TCvdFileConfinement* Confinement() { return confinement_ ? &*confinement_ : nullptr; }
  void Confine(TCvdFileConfinement confinement) { confinement_ = std::move(confinement); }
  const std::string& DatabaseDirectory() const { return databaseDirectory_; }
  void SetDatabaseDirectory(std::string_view dir) { databaseDirectory_ = dir; }
  bool IsCompoundDatabase() const { return isCompoundDatabase_; }
  void SetCompoundDatabase(bool value) { isCompoundDatabase_ = value; }
  ThvFileSystem* DatabaseFileSystem() const { return databaseFileSystem_.get(); }
  void SetDatabaseFileSystem(ThvFileSystemRef fileSystem);
  ThvFileSystem* DirectoryFileSystem() const { return directoryFileSystem_.get(); }
  void SetDirectoryFileSystem(std::unique_ptr<ThvFileSystem> fileSystem);
  ThvFileSystem* OSFileSystem() const { return osFileSystem_; }
  void SetOSFileSystem(ThvFileSystem* fileSystem) { osFileSystem_ = fileSystem; }
  // DatabaseFileSystem when Path without its trailing "\" is empty,
  // otherwise OSFileSystem.
  ThvFileSystem* FileSystemForPath(std::string_view path) const;

  uint8_t GetTransactionState() const { return transactionState_; }
  void SetTransactionState(uint8_t state) { transactionState_ = state; }

  // ---- the engine ----
  // The registries of the engine this session belongs to; nullptr without
  // one. A layer finds its own registry here (FindEnginePart).
  const TCvdEngineParts* Engine() const noexcept { return engine_; }
  // The engine's language factory, or the null factory.
  TCvdLanguageFactory& LanguageFactory() const noexcept;

  // ---- the language's objects ----
  TCvdStack& Stack() { return *stack_; }
  TCvdSorter& Sorter() { return *sorter_; }
  TCvdVariables& Variables() { return *variables_; }
  TExternalCalls& ExternalCalls() { return *externalCalls_; }
  // Attached by the session when the database opens; nullptr before.
  TCvdCoder* Coder() const { return coder_.get(); }
  TCvdSolver* Solver() const { return solver_.get(); }
  void AttachCoder(std::unique_ptr<TCvdCoder> coder);
  void AttachSolver(std::unique_ptr<TCvdSolver> solver);
  // What the four objects above list of themselves (ListParts), found by
  // type: the module compiler finds the interpreter's module interface
  // here, the SQL layer the language's own solver. Nullptr when no object
  // lists itself under T (another language, a test's double, no database
  // open). The list is made anew whenever the coder or the solver changes.
  template <class T>
  T* LanguagePart() const noexcept {
    return languageParts_.Find<T>();
  }

  // ---- the session ----
  // Set by the session when it opens, cleared before it goes; not owned.
  TCvdSessionSeam* SessionContext() const { return sessionContext_; }
  void SetSessionContext(TCvdSessionSeam* context) { sessionContext_ = context; }

  // ---- errors ----
  uint8_t ErrorState() const { return errorState_; }
  int16_t ErrorCode() const { return errorCode_; }
  const std::string& ErrorText() const { return errorText_; }
  const std::string& ErrorContext() const { return errorContext_; }
  uint16_t ErrorPosition() const { return errorPosition_; }

  void ClearError();
  // Code 9999 (already recorded) changes nothing. Otherwise the error is
  // kept (ErrorCode = -Code) and, unless Code is 19, logged at level 2.
  void SetError(int code, std::string_view text);
  // Records the error when Force or nothing is kept; keeps the first source
  // context unless Force; tells the solver the error now kept.
  void SetErrorWithContext(int code, std::string_view text, uint16_t position,
                           std::string_view context, bool force);
  // The catalogue text of the kept error with ErrorText inserted; empty
  // without an error or for a code without text.
  std::string GetErrorMessage() const;

  // ---- engine log ----
  int16_t LogLevel() const { return logLevel_; }
  // Opens (after rotating the older files), closes or changes the level,
  // clipped to 0..4. 0, or -3 when the file cannot be created (error 3 is
  // recorded with the file name and the log stays closed).
  int16_t SetLogLevel(int level);
  // One line when the log is open and Level <= LogLevel. Throws EhvInOutError
  // when the line cannot be written.
  void WriteLog(int level, std::u16string_view channel, std::u16string_view text);
  // The file name of generation 1..5.
  std::string LogFileName(int generation) const;

  // ---- language driver and comparisons ----
  const std::string& DriverName() const { return driverName_; }
  bool HasLanguageDriver() const { return driver_.Library != nullptr; }
  // 0 or -138 / -147 / -159; see the class comment.
  int16_t LoadLanguageDriver(std::string_view name, TCvdLanguageDriver& driver);
  // LoadLanguageDriver into the services' own driver; on 0 DriverName := Name.
  int16_t SetLanguageDriver(std::string_view name);
  // LoadLanguageDriver into a temporary driver, released again.
  int16_t CheckLanguageDriver(std::string_view name);
  // Releases the driver; DriverName "*".
  void UnloadLanguageDriver();

  int CompareBuffers(const char* p1, const char* p2, int len1, int len2, int flags) const;
  int CompareShortStrings(std::string_view s1, std::string_view s2, int flags) const;
  int CompareWideBuffers(const char16_t* p1, const char16_t* p2, int len1, int len2,
                         int flags) const;
  int CompareWideStrings(std::u16string_view s1, std::u16string_view s2, int flags) const;
  // Count characters #127, which sort after every other character: the
  // upper bounds of key ranges.
  static std::string HighestString(int count);
  static std::u16string HighestWideString(int count);

 private:
  void TellWriteWatches();
  void RelistLanguageParts();
  void WriteLogLine(int level, std::string_view channel, std::string_view text);
  void CloseLog();

  const TCvdEngineParts* engine_;
  std::string tempPath_;
  std::string databaseDirectory_;
  std::optional<TCvdFileConfinement> confinement_;
  std::atomic<uint64_t> waitBound_{0};  // start tick << 32 | limit; 0: none
  bool isCompoundDatabase_ = false;
  uint8_t transactionState_ = 0;
  std::vector<ICvdWriteWatch*> writeWatches_;

  // Owned objects, in creation order; the destructor frees them in reverse
  // after the file systems and the log.
  std::unique_ptr<TCvdStack> stack_;
  std::unique_ptr<TCvdSorter> sorter_;
  std::unique_ptr<TCvdVariables> variables_;
  std::unique_ptr<TExternalCalls> externalCalls_;
  std::unique_ptr<TCvdCoder> coder_;
  std::unique_ptr<TCvdSolver> solver_;
  std::unique_ptr<TCvdSessionTexts> texts_;
  bool textsMade_ = false;
  TCvdEngineParts languageParts_;

  TCvdSessionSeam* sessionContext_ = nullptr;

  ThvFileSystemRef databaseFileSystem_;
  std::unique_ptr<ThvFileSystem> directoryFileSystem_;
  ThvFileSystem* osFileSystem_ = nullptr;

  uint8_t errorState_ = 0;
  int16_t errorCode_ = 0;
  std::string errorText_;
  std::string errorContext_;
  uint16_t errorPosition_ = 0;

  int16_t logLevel_ = 0;
  os::THandle logFile_ = os::kInvalidHandle;
  int64_t logSize_ = 0;

  std::string driverName_ = "*";
  TCvdLanguageDriver driver_;
};

// The recorder of an entry point's guard (GuardedCall): the failure becomes
// the session's last error; one that was recorded already answers as the
// error the session keeps.
inline auto RecordIn(TCvdServices& services) {
  return [&services](TCvdStatus& failure) {
    if (failure == TCvdErrc::AlreadyRecorded) {
      if (services.ErrorCode() < 0)
        failure = TCvdStatus(ErrcOf(services.ErrorCode()), services.ErrorText());
      return;
    }
    services.SetError(CodeOf(failure.Code()), failure.Argument());
  };
}

}  // namespace cvd
