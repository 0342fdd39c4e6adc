// The handlers behind the host classes that a project's scripts reach:
// ":LmxGlobal" (message and input boxes, programs, clipboard, forms,
// printing, choosers, media, the wait box, DDE client channels, passwords,
// the ODBC import, the end of the program, and the active data window's
// methods from id 44 on), "ProjectElement", "FamilyClass_" + table name and
// "Project", with the host error state a script asks after a failure.
//
// No widgets here: prompts, the shell, the clipboard and the media player
// are platform services; the frame's windows (data windows, the wait box,
// the hints pane, print runs) are reached through ILmxScriptHost, which the
// frame fills.
//
// Programs are started with an argument vector, never through a command
// interpreter; the data source, user and password of an import are handed
// on as separate arguments and never reach a message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/lifecycle/project_lifecycle.h"
#include "modules/api/module_api.h"
#include "platform/ipc/dde_client.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/shell.h"
#include "platform/ui/core/sound_player.h"

namespace cvd::shell {

// The number of ":LmxGlobal"'s own functions; the data window's methods
// follow from kGlobalFunctionCount + 1.
inline constexpr int kGlobalFunctionCount = 43;

// The declarations of ":LmxGlobal"'s own functions (id 7 declared without
// function, no id 31), in id order.
std::vector<ScriptFunctionDecl> GlobalFunctionDeclarations();

// The frame's part of the script functions.
class ILmxScriptHost {
 public:
  virtual ~ILmxScriptHost() = default;
  virtual void Repaint() = 0;
  // The frame cannot be used while a started program is awaited.
  virtual void SetFrameEnabled(bool enabled) = 0;
  // Opens a data window for Form and activates it; with ActivateExisting an
  // open data window of the form is activated instead. Its script object
  // id; 0 when none was opened.
  virtual int32_t OpenForm(TLmxProjectForm& form, bool activateExisting) = 0;
  // The open data window of Form (not in design): its script object id, or
  // with Element the id of its control of that name; 0 when none.
  virtual int32_t FindDataWindow(const TLmxProjectForm& form, const std::string& element) = 0;
  // Runs a data window of Form modally, at RecordNo when > 0: 1 OK, 2
  // Cancel, 0 otherwise. Throws when the window fails.
  virtual int ExecDialog(TLmxProjectForm& form, int64_t recordNo) = 0;
  // Method of the active data window; false when no data window is active.
  virtual bool CallActiveDataWindow(uint16_t method, TMelloCallFrame& frame, int16_t& error) = 0;
  // Runs a job or report with Mode, bound to the active data window's table
  // when there is one.
  virtual void RunElement(TLmxProjectElement& element, int mode) = 0;
  // The wait box: shown (made on first use) with Message, or taken away.
  virtual void ShowWait(const std::string& message) = 0;
  virtual void HideWait() = 0;
  virtual void Trace(const std::string& line) = 0;
  // Key presses to the focused control of the active child.
  virtual void SendKeys(const std::u16string& keys) = 0;
  // The project-passwords dialog in master-password mode; none on Cancel.
  virtual std::optional<TPasswordAndKey> AskMasterPassword() = 0;
  // The print dialog "Drucken" for CurrentReport (still set while it asks):
  // the chosen target (1 printer, 2 preview, 3 file), 0 when cancelled.
  virtual int AskPrintTarget() = 0;
  virtual void PrintReport(TLmxProjectReport& report, int target) = 0;
  // The printers; the current one; Format, Paper, Width and Length 0 leave
  // their setting alone.
  virtual std::vector<std::string> Printers() = 0;
  virtual std::string CurrentPrinter() = 0;
  virtual void SetPrinter(const std::string& name, int format, int paper, int width, int length) = 0;
};

class TLmxScriptHost {
 public:
  struct TServices {
    ui::IPromptService& Prompts;
    ui::IShell& Shell;
    ui::IClipboard& Clipboard;
    ui::ISoundPlayer& Player;
  };
  // DdeFolder: where the DDE servers listen (empty: the user's folder).
  TLmxScriptHost(TLmxProjectLifecycle& life, ILmxScriptHost& host, TServices services, std::string ddeFolder = {});
  ~TLmxScriptHost();
  TLmxScriptHost(const TLmxScriptHost&) = delete;
  TLmxScriptHost& operator=(const TLmxScriptHost&) = delete;

  // The data window's methods as ":LmxGlobal" offers them from id 44 on;
  // their English names name a method called without a data window.
  void SetDataWindowDeclarations(std::vector<ScriptFunctionDecl> declarations);

  // --- The handlers (TMelloCallEvent's parameters)
  void GlobalDispatch(uint16_t groupId, uint16_t memberId, bool extMode, TMelloCallFrame& frame, int16_t& error);
  void ElementDispatch(uint16_t groupId, uint16_t memberId, bool extMode, TMelloCallFrame& frame, int16_t& error);
  void TableDispatch(uint16_t groupId, uint16_t memberId, bool extMode, TMelloCallFrame& frame, int16_t& error);
  void ProjectDispatch(uint16_t groupId, uint16_t memberId, bool extMode, TMelloCallFrame& frame, int16_t& error);
  scripting::TMelloCallEvent GlobalHandler();
  scripting::TMelloCallEvent ElementHandler();
  scripting::TMelloCallEvent TableHandler();
  scripting::TMelloCallEvent ProjectHandler();

  // Stores the host error; answers the negated code as the call's error.
  int16_t SetHostError(int code, const std::string& text);
  void ClearHostError();

  // --- State for the frame's later runs
  int LastHostError = 0;
  std::string LastHostErrorText;
  std::string OutputFile;
  int OutputFormat = 0;
  TLmxProjectReport* CurrentReport = nullptr;
  bool WaitBoxShown = false;

 private:
  int16_t Run(uint16_t id, TMelloCallFrame& frame);
  int64_t Execute(const std::u16string& commandLine, bool wait);
  TLmxProjectForm* FindForm(const std::string& name) const;
  int16_t ChoosePicture(TMelloCallFrame& frame);
  int16_t MasterPassword();
  int16_t SetPrinter(TMelloCallFrame& frame);
  int16_t PrintDocument(int64_t mode);
  int16_t ImportODBC(TMelloCallFrame& frame);
  void PlayMedia(const std::u16string& file);

  TLmxProjectLifecycle& life_;
  ILmxScriptHost& host_;
  TServices services_;
  std::unique_ptr<ipc::TDdeChannels> dde_;
  std::vector<ScriptFunctionDecl> dataWindow_;
};

// Splits a command line into the program and its parameter text: a leading
// double quote makes the program everything up to the next one and the
// parameters everything after the character that follows; otherwise the
// program ends at the first blank.
std::pair<std::u16string, std::u16string> SplitCommandLine(const std::u16string& commandLine);
// The parameter text as arguments: blank-separated words, a double-quoted
// part kept as one word without its quotes.
std::vector<std::u16string> SplitParameters(const std::u16string& parameters);
// The filter of ChoosePicture from the bits of FileType.
std::string PictureFilter(int64_t fileType);

}  // namespace cvd::shell
