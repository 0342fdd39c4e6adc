// TCvdLanguageRegistry, what one engine plugs into its language: the table
// of built-in routines by group and code, the entry of the record-set
// routines, and the outside parties the routines reach (key poller,
// external procedures, query plans, clipboard, dBase files, print position,
// memo-to-HTML writer, automation objects, sound).
//
// One registry per engine, never one per process: the engine's language
// factory owns it, fills it with the routine groups it offers
// (InstallLanguageRoutines, routines.h) and makes every interpreter with
// it; the engine object calls the hook setters for the layers above the
// language. Two engines in one process therefore see only their own
// routines and hooks. The interpreter keeps a reference to its registry
// from its construction, so a routine call is two array indexes, no
// look-up.
//
// Thread-safety: routines, the record-set entry, the key poller, external
// procedures, the plan factory, the clipboard and the dBase hooks are set
// while the engine is built, before any session runs code; afterwards they
// are only read, from any thread. The print position, memo-to-HTML,
// automation and sound hooks may change while sessions run (a print job
// installs the print position for its lifetime): each read takes a copy
// under the registry's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/values/code_elements.h"

namespace cvd {

class TCvdCoreSolver;
class TCvdClipboard;
class ICvdAutomationObject;
class ICvdExternalProcedures;
class ICvdQueryPlanFactory;

// A built-in routine of the routine groups (IsRoutineGroup). It is entered with the
// solver's position after the routine's code byte, reads its arguments with
// the argument readers and leaves its result in Value and any failure in the
// error field.
using TCvdRoutineHandler = void (*)(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value);
// The bounds of the registry's table of routine groups.
inline constexpr uint8_t kFirstRoutineGroup = CodeByte(TCvdCodeKind::kDateRoutine);
inline constexpr uint8_t kLastRoutineGroup = CodeByte(TCvdCodeKind::kFontRoutine);

// Keyboard polling of TestKeys: the next key whose character is in Allowed
// (any key when Allowed is empty), consumed; nothing when no key waits.
// Without one nothing is ever pressed.
class ICvdKeyPoller {
 public:
  virtual ~ICvdKeyPoller() = default;
  virtual std::optional<char16_t> Poll(std::u16string_view allowed) = 0;
};

// GotoXY, WhereX and WhereY of the job print output; without them the
// routines answer 0.
struct TCvdPrintPositionHooks {
  std::function<int16_t(int64_t x, int64_t y)> GotoXY;
  std::function<int16_t()> WhereX;
  std::function<int16_t()> WhereY;
};

// Memo2Html: (relation handle, column, file name, base URL, first picture,
// default picture, back picture, an empty text) -> 16-bit result; without
// it the routine answers 187.
using TCvdMemoToHtmlHook =
    std::function<int16_t(uint16_t handle, uint16_t column, std::u16string_view fileName,
                          std::u16string_view baseUrl, std::u16string_view firstPicture,
                          std::u16string_view defaultPicture, std::u16string_view backPicture,
                          std::u16string_view empty)>;

// Creates automation objects by their programmatic identifier; without it
// CreateOleObject fails with error 132.
class ICvdAutomationFactory {
 public:
  virtual ~ICvdAutomationFactory() = default;
  // A new object holding one reference for the caller, or nullptr when no
  // class of that identifier can be created.
  virtual ICvdAutomationObject* Create(std::u16string_view progId) = 0;
};

// Plays sounds synchronously; without it PlaySound answers -2.
class ICvdSoundPlayer {
 public:
  virtual ~ICvdSoundPlayer() = default;
  // True when the sound played.
  virtual bool PlayFile(std::string_view fileName) = 0;
  virtual bool PlayData(std::string_view waveData) = 0;
};

// The dBase export and import belong to the data-access layer, above the
// language; until it installs them DatToDbf and DbfToDat answer the error
// for a missing function.
//
// Writes the rows of an engine table (by its process-wide handle) into a
// dBase file. Columns is the number of columns to export, 0 for all; Flag is
// passed through. Answers an engine error code, 0 on success.
using TCvdDBaseExport = std::function<int16_t(TCvdSessionHandle session, int16_t globalHandle,
                                              std::string_view dbaseFile, int32_t flag,
                                              int32_t columns)>;
// Creates an engine table from a dBase file and fills it. Answers 0 on
// success; on failure the engine error stays recorded in the session's
// services context.
using TCvdDBaseImport = std::function<int16_t(TCvdSessionHandle session, std::string_view dbaseFile,
                                              std::string_view tableFile)>;
struct TCvdDBaseHooks {
  TCvdDBaseExport ExportTable;
  TCvdDBaseImport ImportDBaseFile;
};

class TCvdLanguageRegistry {
 public:
  TCvdLanguageRegistry() = default;
  TCvdLanguageRegistry(const TCvdLanguageRegistry&) = delete;
  TCvdLanguageRegistry& operator=(const TCvdLanguageRegistry&) = delete;

  // ---- routines ----
  // Setting again replaces; nullptr removes. False for a group byte that
  // is no routine group.
  bool SetRoutine(uint8_t group, uint8_t code, TCvdRoutineHandler handler) noexcept {
    if (group < kFirstRoutineGroup || group > kLastRoutineGroup) return false;
    routines_[group - kFirstRoutineGroup][code] = handler;
    return true;
  }
  bool SetRoutine(TCvdCodeKind group, uint8_t code, TCvdRoutineHandler handler) noexcept {
    return SetRoutine(CodeByte(group), code, handler);
  }
  // nullptr when none is set.
  TCvdRoutineHandler Routine(uint8_t group, uint8_t code) const noexcept {
    if (group < kFirstRoutineGroup || group > kLastRoutineGroup) return nullptr;
    return routines_[group - kFirstRoutineGroup][code];
  }
  // The entry of the record-set routines (IsRecordSetRoutine),
  // in the same form with the kind byte as the code (nullptr: the kinds are
  // not supported).
  void SetRecordSetRoutine(TCvdRoutineHandler handler) noexcept { recordSetRoutine_ = handler; }
  TCvdRoutineHandler RecordSetRoutine() const noexcept { return recordSetRoutine_; }

  // ---- parties set while the engine is built (nullptr: none; the caller
  // keeps each alive while it is set) ----
  void SetKeyPoller(ICvdKeyPoller* poller) noexcept { keyPoller_ = poller; }
  ICvdKeyPoller* KeyPoller() const noexcept { return keyPoller_; }
  // Asked when a session's own table of external procedures is not the
  // language's.
  void SetExternalProcedures(ICvdExternalProcedures* procedures) noexcept {
    externalProcedures_ = procedures;
  }
  ICvdExternalProcedures* ExternalProcedures() const noexcept { return externalProcedures_; }
  // The SQL processor's plans of the plan loop; without it a session's own
  // plans serve.
  void SetQueryPlanFactory(ICvdQueryPlanFactory* factory) noexcept { planFactory_ = factory; }
  ICvdQueryPlanFactory* QueryPlanFactory() const noexcept { return planFactory_; }
  // The desktop's clipboard; without it the process's in-memory one.
  void SetClipboard(TCvdClipboard* clipboard) noexcept { clipboard_ = clipboard; }
  TCvdClipboard& Clipboard() const noexcept;
  void SetDBaseHooks(TCvdDBaseHooks hooks) { dbaseHooks_ = std::move(hooks); }
  const TCvdDBaseHooks& DBaseHooks() const noexcept { return dbaseHooks_; }

  // ---- hooks that may change while sessions run (empty: none) ----
  void SetPrintPositionHooks(TCvdPrintPositionHooks hooks);
  TCvdPrintPositionHooks PrintPositionHooks() const;
  void SetMemoToHtmlHook(TCvdMemoToHtmlHook hook);
  TCvdMemoToHtmlHook MemoToHtmlHook() const;
  void SetAutomationFactory(ICvdAutomationFactory* factory);
  ICvdAutomationFactory* AutomationFactory() const;
  void SetSoundPlayer(ICvdSoundPlayer* player);
  ICvdSoundPlayer* SoundPlayer() const;

 private:
  static constexpr size_t kRoutineGroups = kLastRoutineGroup - kFirstRoutineGroup + 1;
  std::array<std::array<TCvdRoutineHandler, 256>, kRoutineGroups> routines_{};
  TCvdRoutineHandler recordSetRoutine_ = nullptr;
  ICvdKeyPoller* keyPoller_ = nullptr;
  ICvdExternalProcedures* externalProcedures_ = nullptr;
  ICvdQueryPlanFactory* planFactory_ = nullptr;
  TCvdClipboard* clipboard_ = nullptr;
  TCvdDBaseHooks dbaseHooks_;

  mutable std::mutex hooksLock_;
  TCvdPrintPositionHooks printHooks_;
  TCvdMemoToHtmlHook memoToHtml_;
  ICvdAutomationFactory* automation_ = nullptr;
  ICvdSoundPlayer* sound_ = nullptr;
};

}  // namespace cvd
